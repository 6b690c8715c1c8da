// Telemetry: one CSV row per sample at a chosen rate of simulated time.
// Columns (units in the header names): see docs/report-format.md.
#pragma once

#include <memory>
#include <string>

#include "karvohost/WholeFile.h"

#include "observation/StageProbe.h"

namespace karvo::runner {

class TelemetryWriter {
public:
    // rateHz: samples per simulated second (> 0). Throws std::runtime_error
    // if the file cannot be made. The rows go to a temporary file beside it;
    // the file appears under its name only once closed (whole or not at all).
    TelemetryWriter(const std::string& path, double rateHz, double earthRadius);

    // Writes a row if the sample is due (the first one always is); force
    // writes it anyway (the last frame of a run).
    void offer(const StageSample& s, bool force = false);
    // Whether a sample at t is due (offer writes it without force).
    bool due(double t) const { return next_ < 0.0 || t >= next_ - 1e-9; }
    long rows() const { return rows_; }
    // Writes out what is left and puts the file in place; throws
    // std::runtime_error if any row did not reach it.
    void close();
    // Writes out what is left and hands over the file, to be put in place by
    // the caller (with the run's other files); its error() tells whether
    // every row reached it.
    std::unique_ptr<host::files::WholeFileWriter> finish();

    static std::string header();

private:
    void flushRows();

    std::unique_ptr<host::files::WholeFileWriter> out_;
    std::string buffered_;  // rows not yet written out
    std::string path_;
    double period_;
    double earthRadius_;
    double next_ = -1.0;
    double lastWritten_ = -1.0;
    long rows_ = 0;
};

}  // namespace karvo::runner
