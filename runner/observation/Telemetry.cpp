/*
 * Turns stage samples into CSV rows at a fixed rate of simulated time. The text collects in a
 * string and goes to a whole-file writer in pieces of about 64 KiB. The constructor opens the
 * writer and queues the header, and offer picks the due samples and formats them. finish writes
 * out what is left and hands over the writer, and close does that and commits it, so both belong
 * after the last offer.
 */
#include "observation/Telemetry.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace karvo::runner {

TelemetryWriter::TelemetryWriter(const std::string& path, double rateHz, double earthRadius)
    : path_(path), period_(1.0 / rateHz), earthRadius_(earthRadius) {
    // The negated test also turns away NaN, which a plain rateHz <= 0 test would let through.
    if (!(rateHz > 0.0) || !std::isfinite(rateHz)) throw std::runtime_error("the telemetry rate must be above 0 Hz");
    out_ = std::make_unique<host::files::WholeFileWriter>(path);
    if (!out_->error().empty()) throw std::runtime_error(fmt::format("{}: the telemetry {}", path, out_->error()));
    buffered_ = header() + '\n';
}

std::string TelemetryWriter::header() {
    return "t_s,phase,x_m,y_m,z_m,vx_mps,vy_mps,vz_mps,altitude_m,speed_mps,apoapsis_m,periapsis_m,"
           "apoapsis_altitude_m,mass_kg,main_propellant_kg,main_level,deflection_pitch_deg,deflection_yaw_deg,"
           "deflection_bank_deg,error_pitch_deg,error_yaw_deg,error_bank_deg,bank_deg,time_acceleration,"
           "moon_distance_m";
}

void TelemetryWriter::offer(const StageSample& s, bool force) {
    // next_ starts at -1, so the first sample is due. The 1e-9 slack lets a time summed from frame
    // lengths that lands just short of next_ still count.
    const bool due = next_ < 0.0 || s.t >= next_ - 1e-9;
    // A forced row off the schedule is skipped when its time equals the last row's, so forcing the
    // frame just written adds no duplicate.
    if (!due && !(force && s.t != lastWritten_)) return;
    if (due) {
        // The next row at the next multiple of the period after this one, so
        // that the rows keep the chosen rate whatever the frame length.
        next_ = (std::floor(s.t / period_ + 1e-9) + 1.0) * period_;
    }
    lastWritten_ = s.t;
    // Cells of non-finite values, such as the apoapsis of an open orbit, stay empty.
    auto n = [](double v) { return std::isfinite(v) ? fmt::format("{:.10g}", v) : std::string(); };
    buffered_ += fmt::format(
        "{:.3f},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{:.4f},{:.4f},{:.4f},{:.4f},{:.4f},{:.4f},{:.4f},{:.4f},{},{}"
        "\n",
        s.t, phaseName(s.phase), n(s.pos.x()), n(s.pos.y()), n(s.pos.z()), n(s.vel.x()), n(s.vel.y()), n(s.vel.z()),
        n(s.altitude), n(s.speed), n(s.apoapsis), n(s.periapsis), n(s.apoapsis - earthRadius_), n(s.mass),
        n(s.mainPropellant), s.mainLevel, s.deflection.pitch, s.deflection.yaw, s.deflection.bank, s.error.pitch,
        s.error.yaw, s.error.bank, s.bank, n(s.timeAcceleration), n(s.moonDistance));
    ++rows_;
    // Written out in pieces of some 64 KiB: few calls, little memory.
    if (buffered_.size() >= 65536) flushRows();
}

void TelemetryWriter::flushRows() {
    if (out_) out_->write(buffered_);
    buffered_.clear();
}

std::unique_ptr<host::files::WholeFileWriter> TelemetryWriter::finish() {
    flushRows();
    return std::move(out_);
}

}  // namespace karvo::runner

namespace karvo::runner {

void TelemetryWriter::close() {
    const std::unique_ptr<host::files::WholeFileWriter> file = finish();
    if (!file) return;
    if (const std::string why = file->commit(); !why.empty())
        throw std::runtime_error(fmt::format("{}: the telemetry {}", path_, why));
}

}  // namespace karvo::runner
