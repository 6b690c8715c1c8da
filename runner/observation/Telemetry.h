// Telemetry: one CSV row per sample at a chosen rate of simulated time.
// Columns (units in the header names): see docs/report-format.md.
#pragma once

#include <fstream>
#include <string>

#include "observation/StageProbe.h"

namespace karvo::runner {

class TelemetryWriter {
public:
    // rateHz: samples per simulated second (> 0). Throws std::runtime_error
    // if the file cannot be written.
    TelemetryWriter(const std::string& path, double rateHz, double earthRadius);

    // Writes a row if the sample is due (the first one always is); force
    // writes it anyway (the last frame of a run).
    void offer(const StageSample& s, bool force = false);
    // Whether a sample at t is due (offer writes it without force).
    bool due(double t) const { return next_ < 0.0 || t >= next_ - 1e-9; }
    long rows() const { return rows_; }
    // Flushes and closes the file; throws std::runtime_error if any row did
    // not reach it (a full device shows only then).
    void close();

    static std::string header();

private:
    std::ofstream out_;
    std::string path_;
    double period_;
    double earthRadius_;
    double next_ = -1.0;
    double lastWritten_ = -1.0;
    long rows_ = 0;
};

}  // namespace karvo::runner
