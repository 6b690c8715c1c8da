/*
 * Builds karvo-host's command line with CLI11. fly, step, window, compose and campaign (with
 * campaign merge) each have an add function that binds options to an args struct or option struct,
 * and a run function that turns the parsed strings into the options its module takes. runCli
 * registers all five commands, parses the command line, sets the process's calendar clock once
 * from --seed or the real time, and hands over to the one subcommand given. inRange and
 * wholeInRange reject text that is not wholly a number within bounds, and their messages name the
 * bounds.
 */
#include "Cli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mission/CalendarClock.h"
#include "studies/Compose.h"
#include "studies/Campaign.h"
#include "mission/MissionRunner.h"
#include "outputs/Console.h"
#include "studies/WindowSearch.h"

#ifndef KARVO_DEFAULT_ADDON_DIR
// Used when no installed add-on tree is found beside the program; the build can set another path.
#define KARVO_DEFAULT_ADDON_DIR "addon"
#endif

namespace karvo::runner {

namespace {

// Footer of the program and of fly.
constexpr const char* kExitStatuses =
    "Exit status: 0 the stage's mission completed and every verdict of its target holds; 2 the run stopped\n"
    "before it completed (time limit, stop event, --no-until-complete); 3 unusable input (scenario, event\n"
    "script, options or files: the message names the file and line); 4 the mission completed but missed its\n"
    "target (the failed verdicts are named); 5 impact: a vessel went below the mean surface of the Earth or\n"
    "the Moon; 6 a vessel's state stopped being a finite number; 7 a file could not be written (report,\n"
    "telemetry, plots, a save); 8 simulator fault: the current simulator line would crash at a call the run\n"
    "made (named with its vessel, thruster or group, and moment); 1 a fault of the program itself.";

// Footer of step.
constexpr const char* kStepExitStatuses =
    "Exit status: 0 stepped and saved; 3 unusable input (scenario, event script, options or files: the\n"
    "message names the file and line); 5 impact: a vessel went below the mean surface of the Earth or the\n"
    "Moon; 6 a vessel's state stopped being a finite number; 7 the scenario could not be saved; 8 simulator\n"
    "fault: the current simulator line would crash at a call the module made (saved at that call); 1 a\n"
    "fault of the program itself.";

// Footer of campaign.
constexpr const char* kCampaignExitStatuses =
    "Exit status: 0 every run completed its mission and met its verdicts; 4 some runs did not (the table\n"
    "and runs.jsonl say which and how); when every run ended the same way, that run's status, as fly's:\n"
    "2 not completed, 3 unusable input, 4 missed target, 5 impact, 6 non-finite state, 7 a file not written,\n"
    "8 simulator fault;\n"
    "also 3 when the campaign itself cannot start (scenario, dispersion file, options; merge: folders that\n"
    "do not make one campaign) or another campaign is writing into --out, 7 when its own files cannot be\n"
    "written, 9 stopped by SIGINT or SIGTERM (the finished runs kept; the same command again flies the\n"
    "rest), 1 a fault of the program itself. --only K: run K's own status.";

// A number option that must lie in [lo, hi] (NaN and infinities refused);
// the message shows the bounds in a short form.
CLI::Validator inRange(double lo, double hi, const char* unit) {
    // The lambda receives the raw option text and returns an empty string to accept it, or a
    // message to refuse it.
    return CLI::Validator(
        [lo, hi, unit](std::string& text) -> std::string {
            double v = 0.0;
            const char* b = text.data();
            const char* e = b + text.size();
            // A leading '+' is skipped because from_chars does not accept one: "+0.5" is read as
            // 0.5.
            if (!text.empty() && *b == '+') ++b;
            const auto [ptr, ec] = std::from_chars(b, e, v);
            // The whole text must be consumed, so "0.5s" fails at the 's'. "nan" and "inf" parse
            // but fail isfinite.
            if (ec != std::errc() || ptr != e || !std::isfinite(v) || v < lo || v > hi)
                return fmt::format("{} is not a number from {:g} to {:g}{}", text, lo, hi, unit);
            return std::string();
        },
        fmt::format("{:g} to {:g}{}", lo, hi, unit));
}

// The same for a whole number.
CLI::Validator wholeInRange(long long lo, long long hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            long long v = 0;
            // No '+' is skipped here, so "+5" is refused. "5.0" stops at the '.' and is refused
            // too, and numbers beyond long long fail with an error code.
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi)
                return fmt::format("{} is not a whole number from {} to {}", text, lo, hi);
            return std::string();
        },
        fmt::format("{} to {}", lo, hi));
}

// Footer of fly, above its exit statuses.
constexpr const char* kEvents =
    "Event script (section BEGIN_EVENTS .. END_EVENTS of the scenario, or --events FILE), one event a line:\n"
    "  T+120 release Carrier 0 [speed]   detach what Carrier holds at its child point 0\n"
    "  T+130 key Karvo M                 key press for Karvo (focus moves to it); CTRL+J, SHIFT+M\n"
    "  T+140 hold Karvo NUMPAD_ADD 2.0   key held for 2 s\n"
    "  T+150 rotate PITCHUP 1.0 3.0      pilot's rotation input (focus vessel), level 1 for 3 s\n"
    "  T+160 navmode Karvo 3 on|off      navigation mode 1..7\n"
    "  T+170 warp 100                    time acceleration\n"
    "  T+180 focus Payload               focus to a vessel\n"
    "  T+200 save file.scn               save the scenario (relative to --out)\n"
    "  T+900 stop                        end the run\n"
    "  AT PHASE countdown[+S] ACTION     at the first entry into carrier, free, countdown, ignition,\n"
    "                                    burn or complete (plus S seconds)\n"
    "Times in simulated seconds since the run began; 90m and 1.5h also work. ';' starts a comment.";

// The add-on tree: the installed one beside the program
// (<prefix>/bin/karvo-host -> <prefix>/share/karvo/addon), else the build tree's.
std::string defaultAddonDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Linux's link to the running program. Any error falls back to the built-in default.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Example: /usr/local/bin/karvo-host gives /usr/local/share/karvo/addon. It is taken only
        // if it has Config/Vessels.
        const fs::path installed = exe.parent_path().parent_path() / "share" / "karvo" / "addon";
        if (fs::is_directory(installed / "Config" / "Vessels", ec)) return installed.lexically_normal().string();
    }
    return KARVO_DEFAULT_ADDON_DIR;
}

// --simulator 2016|2024: which generation of the simulator the host behaves as.
void addSimulatorOption(CLI::App& cmd, host::Generation& generation) {
    // The IsMember check refuses anything but 2016 and 2024. Text that parseGeneration does not
    // accept leaves `generation` as it was.
    cmd.add_option_function<std::string>(
           "--simulator",
           [&generation](const std::string& text) {
               if (auto g = host::parseGeneration(text)) generation = *g;
           },
           "Which simulator generation the host behaves as: 2016 (the long-standing line) or 2024 (the\n"
           "current line; the default). They differ in user-defined thruster groups and the older form of\n"
           "DelThrusterGroup")
        ->check(CLI::IsMember({"2016", "2024"}))
        ->default_str("2024");
}

// -q / --quiet, the same on every command.
CLI::Option* addQuietFlag(CLI::App& cmd, bool& quiet) {
    return cmd.add_flag("--quiet,-q", quiet, "Print nothing but errors");
}

// The seed option of fly and step (one value: only one command runs).
void addSeedOption(CLI::App& cmd, std::optional<long long>& seed) {
    // 0 to 4294967295 fits std::uint32_t, so runCli's cast keeps the value.
    cmd.add_option("--seed", seed,
                   "The calendar clock (seconds) the stage's module seeds its random generator from, so that a\n"
                   "run repeats exactly (default: the real calendar time; the seed is printed and reported)")
        ->check(wholeInRange(0, 4294967295LL));
}

// fly's options as the command line gives them; the strings become paths
// once parsed (runFlyCommand).
struct FlyArgs {
    // The add-on default sits both in the string that --addon fills and in run.addonDir.
    explicit FlyArgs(const std::string& addonDefault) : addon(addonDefault) { run.addonDir = addonDefault; }
    RunOptions run;
    std::string scenario, addon;
    std::vector<std::string> eventFiles;
    std::string outDir, report, telemetry, plots, save;
    // untilComplete exists so that --until-complete parses. Only noUntilComplete decides, in
    // runFlyCommand.
    bool untilComplete = true, noUntilComplete = false;
};

// After completion: --coast-to-apoapsis, --coast-past-moon, --coast (one at
// most, and none with --no-until-complete).
void addCoastOptions(CLI::App& flyCmd, RunOptions& fly) {
    // CLI11 applies excludes both ways, so these three coast options exclude one another pairwise,
    // and each excludes --no-until-complete.
    CLI::Option* coastToApoapsis = flyCmd.add_flag("--coast-to-apoapsis", fly.coastToApoapsis,
                                                   "After completion, coast on to the first apoapsis of the new orbit");
    CLI::Option* coastPastMoon =
        flyCmd.add_flag("--coast-past-moon", fly.coastPastMoon,
                        "After completion, coast on until the stage has passed the Moon (its first closest\n"
                        "approach) and draws away; the report's Moon pass and moon_pass.png show it");
    flyCmd.add_option("--coast", fly.coastSeconds, "After completion, coast on this many simulated seconds")
        ->check(inRange(0.0, limits::maxSimTime, " s"))
        ->excludes(coastToApoapsis)
        ->excludes("--no-until-complete");
    coastToApoapsis->excludes("--no-until-complete");
    coastPastMoon->excludes(coastToApoapsis)->excludes("--coast")->excludes("--no-until-complete");
}

// Where fly writes: --out, --report, --telemetry (and its rate), --plots, --save.
void addFlyOutputOptions(CLI::App& flyCmd, FlyArgs& f) {
    // Paths are kept as strings; an empty one means the option was not given.
    flyCmd.add_option("--out", f.outDir,
                      "Output folder: report.json, telemetry.csv and plots/ go there unless named otherwise; relative\n"
                      "paths of the other options and of save events are taken inside it");
    flyCmd.add_option("--report", f.report, "Write the mission report as JSON to this file");
    flyCmd.add_option("--telemetry", f.telemetry, "Write telemetry (CSV) to this file");
    flyCmd.add_option("--telemetry-rate", f.run.telemetryRate, "Telemetry rows per simulated second (default 1)")
        ->check(inRange(limits::minTelemetryRate, limits::maxTelemetryRate, " Hz"));
    flyCmd.add_option("--plots", f.plots, "Write the plots (PNG) into this folder");
    flyCmd.add_option("--save", f.save, "Save the scenario as it stands at the end of the run");
}

CLI::App* addFlyCommand(CLI::App& app, FlyArgs& f, std::optional<long long>& seed) {
    RunOptions& fly = f.run;
    CLI::App* flyCmd = app.add_subcommand(
        "fly",
        "Fly a scenario until the stage's mission is complete (or another stop), print the timeline and the\n"
        "mission report, and write the report, telemetry and plots where asked.");
    flyCmd->footer(std::string(kEvents) + "\n\n" + kExitStatuses);
    // A required positional argument; the lookup in <addon>/Scenarios happens when the mission is
    // run.
    flyCmd->add_option("scenario", f.scenario, "Scenario file (also looked up in <addon>/Scenarios, .scn optional)")
        ->required();
    flyCmd->add_option("--events", f.eventFiles, "Event script file(s), after the scenario's own BEGIN_EVENTS section");
    flyCmd->add_option("--stage", fly.stageName,
                       "Name of the stage to watch (default: the first vessel of class Karvo)");
    flyCmd->add_flag("--until-complete", f.untilComplete, "Stop once the mission is complete (the default)");
    flyCmd->add_flag("--no-until-complete", f.noUntilComplete, "Fly on after completion, to --max-time or a stop event")
        ->excludes("--until-complete");
    addCoastOptions(*flyCmd, fly);
    // Refuses 0 and negative limits as well as anything above limits::maxSimTime.
    flyCmd->add_option("--max-time", fly.maxTime, "Simulated-time limit, s (default 864000, 10 days; at most 1e8)")
        ->check(inRange(1e-9, limits::maxSimTime, " s"));
    addFlyOutputOptions(*flyCmd, f);
    addQuietFlag(*flyCmd, fly.quiet);
    flyCmd->add_option("--addon", f.addon, "Add-on folder with Config/, Meshes/, Modules/, Scenarios/")
        ->capture_default_str();
    addSimulatorOption(*flyCmd, fly.generation);
    flyCmd
        ->add_option("--frame-length", fly.frameLength,
                     "Simulated seconds per frame at time acceleration 1 (default 0.02; 0.001 to 1)")
        ->check(inRange(limits::minFrameLength, limits::maxFrameLength, " s"));
    addSeedOption(*flyCmd, seed);
    return flyCmd;
}

// Copies the parsed strings into RunOptions. An empty string leaves that field's default, and a
// column count of 0 or less becomes 80.
int runFlyCommand(FlyArgs& f, bool terminal, int columns, std::ostream& out, std::ostream& err) {
    RunOptions& fly = f.run;
    fly.untilComplete = !f.noUntilComplete;
    fly.scenario = f.scenario;
    fly.addonDir = f.addon;
    for (const auto& e : f.eventFiles) fly.eventFiles.emplace_back(e);
    if (!f.outDir.empty()) fly.outDir = f.outDir;
    if (!f.report.empty()) fly.reportFile = f.report;
    if (!f.telemetry.empty()) fly.telemetryFile = f.telemetry;
    if (!f.plots.empty()) fly.plotsDir = f.plots;
    if (!f.save.empty()) fly.saveFile = f.save;
    fly.terminal = terminal;
    fly.columns = columns > 0 ? columns : 80;
    return flyMission(fly, out, err).exitCode;
}

// step's options as the command line gives them.
struct StepArgs {
    // Unlike FlyArgs, StepOptions gets its add-on folder in runStepCommand.
    explicit StepArgs(const std::string& addonDefault) : addon(addonDefault) {}
    StepOptions step;
    std::string scenario, save, addon;
    bool quiet = false;
};


CLI::App* addStepCommand(CLI::App& app, StepArgs& s, std::optional<long long>& seed) {
    StepOptions& step = s.step;
    CLI::App* stepCmd = app.add_subcommand("step", "Load a scenario, step it a number of frames and save it.");
    stepCmd->footer(kStepExitStatuses);
    stepCmd->add_option("scenario", s.scenario, "Scenario file")->required();
    // 0 frames loads the scenario and saves it unchanged in time.
    stepCmd->add_option("--frames", step.frames, "Frames to step (default 0: load and save)")
        ->check(wholeInRange(0, limits::maxFrames));
    stepCmd
        ->add_option("--save", s.save,
                     "Where to save the result (its folder must exist); the saved event script keeps what is\n"
                     "left of it, with times counted from the saved moment")
        ->required();
    stepCmd->add_option("--addon", s.addon, "Add-on folder with Config/, Meshes/, Modules/, Scenarios/")
        ->capture_default_str();
    stepCmd->add_option("--frame-length", step.frameLength, "Simulated seconds per frame (default 0.02; 0.001 to 1)")
        ->check(inRange(limits::minFrameLength, limits::maxFrameLength, " s"));
    addQuietFlag(*stepCmd, s.quiet);
    addSimulatorOption(*stepCmd, step.generation);
    addSeedOption(*stepCmd, seed);
    return stepCmd;
}

int runStepCommand(StepArgs& s, std::ostream& out, std::ostream& err) {
    s.step.scenario = s.scenario;
    s.step.saveFile = s.save;
    s.step.addonDir = s.addon;
    // With --quiet, normal output goes to a NullStream; errors still go to err.
    NullStream quiet;
    return stepScenario(s.step, s.quiet ? quiet : out, err);
}

// window's options as the command line gives them (the aim in km).
struct WindowArgs {
    // The aim is shown and taken in km, starting from the default aimAltitude in metres;
    // runWindowCommand converts back. Example: 100 km becomes 100000 m.
    explicit WindowArgs(const std::string& addonDefault) : addon(addonDefault) {
        window.addonDir = addonDefault;
        aimKm = window.aimAltitude / 1e3;
    }
    WindowOptions window;
    std::string scenario, addon, best;
    double aimKm = 0.0;
};

CLI::App* addWindowCommand(CLI::App& app, WindowArgs& a) {
    WindowOptions& w = a.window;
    CLI::App* cmd = app.add_subcommand(
        "window",
        "Find the start dates at which a lunar scenario's stage, flying its own plan, meets the Moon: a two-body\n"
        "pre-selection over the span, then flights with the host and the stage's module (the Moon's gravity\n"
        "included) around each candidate, the date refined until the pass is at the aim altitude. The\n"
        "scenario's state vectors and release time are kept; only its date moves. Prints a table of windows\n"
        "(progress on stderr).");
    // Footer of window.
    cmd->footer(std::string("Exit status: 0 windows found; 2 none in the span; 3 unusable input; 7 the scenario of\n"
                            "--write-best could not be written."));
    cmd->add_option("scenario", a.scenario, "Lunar scenario (also looked up in <addon>/Scenarios, .scn optional)")
        ->required();
    cmd->add_option("--days", w.days, "Span searched from the scenario's date, days (default 30)")
        ->check(CLI::Range(0.01, 366.0));
    cmd->add_option("--step-hours", w.stepHours, "Step of the two-body pre-selection, hours (default 1)")
        ->check(CLI::Range(0.01, 48.0));
    cmd->add_option("--aim-altitude", a.aimKm, "Altitude of the pass above the Moon's mean surface to aim at, km")
        ->check(CLI::Range(0.0, 60000.0))
        ->capture_default_str();
    cmd->add_option("--write-best", a.best,
                    "Write the scenario with the date of the window whose pass is nearest the aim altitude (a\n"
                    "window counts only when its flight, the scenario written, also meets the stage's verdicts;\n"
                    "its folder must exist)");
    addQuietFlag(*cmd, w.quiet);
    cmd->add_option("--addon", a.addon, "Add-on folder with Config/, Meshes/, Modules/, Scenarios/")
        ->capture_default_str();
    addSimulatorOption(*cmd, w.generation);
    return cmd;
}

int runWindowCommand(WindowArgs& a, std::ostream& out, std::ostream& err) {
    a.window.scenario = a.scenario;
    a.window.addonDir = a.addon;
    a.window.aimAltitude = a.aimKm * 1e3;
    if (!a.best.empty()) a.window.writeBest = a.best;
    NullStream quiet;
    return searchWindows(a.window, a.window.quiet ? quiet : out, err);
}

CLI::App* addComposeCommand(CLI::App& app, ComposeOptions& c) {
    CLI::App* cmd = app.add_subcommand(
        "compose",
        "Write a complete scenario: a carrier on a parking orbit holding the Karvo stack (stage, BOZ, payload),\n"
        "the release and the warp events, for the Moon or a Molniya orbit. A target, a date and a payload mass\n"
        "are enough. A payload mass other than 1800 kg gets its own class Payload-<mass>kg, written into an\n"
        "add-on folder of its own (--addon-out, default <out's folder>/<out's name>-addon: a copy of --addon's\n"
        "Config, Meshes and Modules). compose flies the mission in the host (a second or a few, progress on\n"
        "stderr) to find the heaviest payload that meets the target's verdicts from this orbit on this date\n"
        "(the Moon's: the apoapsis also within 2.5 deg of the Moon's orbital plane); a heavier payload is\n"
        "refused, as is a parking orbit from which no payload meets them. The stage plans its burn for a\n"
        "near-circular parking orbit: measured, the Moon flies from eccentricities up to 0.057 (200 x 1000\n"
        "km) wherever the node lies, further at some nodes only; Molniya (perigee at the node, the burn\n"
        "centred at argument of latitude 270 deg) up to 0.022 (200 x 500 km). A date outside the\n"
        "ephemeris' span is refused. Nothing there already is replaced unless --overwrite.");
    cmd->footer("Exit status: 0 written; 3 refused (bad options, a payload too heavy or an orbit from which no payload\n"
                "flies, a date out of range, files that are there already; the reason is given); 7 a file could\n"
                "not be written (named). Nothing is left behind when it fails.");
    // Sets c.moon to true for "moon" and false for "molniya"; the IsMember check refuses any other
    // text.
    auto* target = cmd->add_option_function<std::string>(
        "--target", [&c](const std::string& t) { c.moon = t == "moon"; }, "moon or molniya");
    target->required()->check(CLI::IsMember({"moon", "molniya"}));
    cmd->add_option("--date", c.date, "Start date, UTC: 2027-01-15T06:00:00 (written as TT)")->required();
    cmd->add_option("--payload-mass", c.payloadMass, "Payload mass, whole kg (1800: the shipped class Payload)")
        ->required();
    cmd->add_option("--altitude", c.altitude, "Circular parking orbit altitude, km")->capture_default_str();
    auto* perigee = cmd->add_option("--perigee", c.perigee, "Parking orbit perigee altitude, km (perigee at the node)");
    auto* apogee = cmd->add_option("--apogee", c.apogee, "Parking orbit apogee altitude, km");
    // A circular --altitude cannot be mixed with --perigee or --apogee.
    perigee->excludes("--altitude");
    apogee->excludes("--altitude");
    cmd->add_option("--inclination", c.inclination,
                    "Inclination to the Earth's equator of the date, deg (default 51.6 Moon, 63.4 Molniya)");
    cmd->add_option("--node", c.node, "Longitude of the ascending node on the equator of the date, deg")
        ->capture_default_str();
    cmd->add_option("--release-arglat", c.releaseArgLat, "Argument of latitude at the release, deg")
        ->capture_default_str();
    cmd->add_option("--release-after", c.releaseAfter, "Release this many seconds after the start")
        ->capture_default_str();
    cmd->add_option("--out", c.out, "The scenario file to write")->required();
    cmd->add_option("--addon", c.addonDir, "Add-on folder the scenario is flown with")->capture_default_str();
    cmd->add_option("--addon-out", c.addonOut,
                    "The add-on folder for a payload class (a copy of --addon's Config, Meshes, Modules); new or\n"
                    "empty, and not inside --addon (default <out's folder>/<out's name>-addon)");
    cmd->add_flag("--overwrite", c.overwrite,
                  "Replace an existing --out file, and write into a non-empty --addon-out (replacing files of the\n"
                  "same names)");
    cmd->add_flag("--allow-infeasible", c.allowInfeasible,
                  "Write the scenario even when the payload, or any payload, misses the verdicts");
    addQuietFlag(*cmd, c.quiet);
    return cmd;
}

// The command line is written into the scenario it composes.
int runComposeCommand(ComposeOptions& c, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Joins argv[1] onward with single spaces after the program name, for composeScenario to write
    // into the scenario.
    c.commandLine = "karvo-host";
    for (int i = 1; i < argc; ++i) c.commandLine += std::string(" ") + argv[i];
    NullStream quiet;
    return composeScenario(c, c.quiet ? quiet : out, err);
}

// campaign's options as the command line gives them (merge's too).
struct CampaignArgs {
    // The add-on default goes into the campaign options; merge has its own output folder and quiet
    // flag.
    explicit CampaignArgs(const std::string& addonDefault) { options.addonDir = addonDefault; }
    campaign::CampaignOptions options;
    std::string shard;
    std::optional<long long> seed;
    std::vector<std::string> mergeDirs;
    std::string mergeOut = "campaign";
    bool mergeQuiet = false;
    bool noPlots = false;
};

// campaign SCENARIO --runs N --seed S ... and campaign merge DIR... --out DIR.
CLI::App* addCampaignCommand(CLI::App& app, CampaignArgs& a) {
    campaign::CampaignOptions& c = a.options;
    CLI::App* cmd = app.add_subcommand(
        "campaign",
        "Fly a scenario many times with dispersed conditions (docs/campaign.md in the sources, installed in\n"
        "share/doc/karvo/docs/): runs.jsonl, summary.json,\n"
        "timing.csv and plots/ in --out; `campaign merge DIR... --out DIR` joins the folders of shards.");
    cmd->footer(kCampaignExitStatuses);
    cmd->add_option("scenario", c.scenario, "Scenario file (also looked up in <addon>/Scenarios)");
    // The same bound as kMaxRuns in runCampaign.
    cmd->add_option("--runs", c.runs, "Number of runs (default 100)")->check(wholeInRange(1, 100000000));
    // Parsed as a signed number within 0..9007199254740991 and cast to the unsigned seed in
    // runCampaignCommand.
    cmd->add_option("--seed", a.seed, "The campaign's seed; run K flies with splitmix64(seed ^ K) (default 0)")
        ->check(wholeInRange(0, 9007199254740991LL));
    cmd->add_option("--dispersions", c.dispersionFile, "Dispersion file (default <addon>/Campaigns/default.disp)");
    cmd->add_option("--jobs,-j", c.jobs, "Worker processes (default: the number of cores)")->check(wholeInRange(1, 4096));
    cmd->add_option("--out", c.outDir, "Output folder (default campaign)");
    // Kept as text and parsed in runCampaignCommand.
    cmd->add_option("--shard", a.shard, "i/N: fly only the runs whose index is i modulo N");
    cmd->add_option("--only", c.only, "Fly run K alone and print its line; its report, telemetry, plots and scenario go into\n"
                    "<out>/run-K (a new or empty folder)");
    cmd->add_option("--addon", c.addonDir, "Add-on folder with Config/, Meshes/, Modules/, Scenarios/")
        ->capture_default_str();
    cmd->add_option("--frame-length", c.frameLength, "Seconds per frame unless the dispersion file picks it")
        ->check(inRange(limits::minFrameLength, limits::maxFrameLength, " s"));
    cmd->add_option("--max-time", c.maxTime, "Simulated-time limit of each run, s (default 864000)")
        ->check(inRange(1e-9, limits::maxSimTime, " s"));
    cmd->add_flag("--no-plots", a.noPlots, "Write no plots");
    addQuietFlag(*cmd, c.quiet);
    cmd->add_flag("--resume", c.resume,
                  "Fly only the runs missing from --out's runs.jsonl (a campaign of the same options; an interrupted\n"
                  "one is resumed without it)");
    // merge binds --no-plots to the same flag as campaign.
    CLI::App* merge = cmd->add_subcommand("merge", "Join shard folders into one campaign");
    merge->add_option("dirs", a.mergeDirs, "Shard folders")->required();
    merge->add_option("--out", a.mergeOut, "Output folder (default campaign)");
    merge->add_flag("--no-plots", a.noPlots, "Write no plots");
    addQuietFlag(*merge, a.mergeQuiet);
    addSimulatorOption(*cmd, c.generation);
    return cmd;
}

// merge is checked first, so it needs no scenario.
int runCampaignCommand(const CLI::App& cmd, CampaignArgs& a, std::ostream& out, std::ostream& err) {
    campaign::CampaignOptions& c = a.options;
    const std::string& shard = a.shard;
    c.plots = !a.noPlots;
    if (*cmd.get_subcommand("merge")) {
        std::vector<std::filesystem::path> dirs(a.mergeDirs.begin(), a.mergeDirs.end());
        return campaign::mergeCampaign(dirs, a.mergeOut, c.plots, a.mergeQuiet || c.quiet, out, err);
    }
    // The scenario positional is optional in the parser because merge does without it, so it is
    // checked here.
    if (c.scenario.empty()) {
        err << "campaign: a scenario is required\n";
        return exitcode::badInput;
    }
    if (!shard.empty()) {
        int i = -1, n = 0;
        char slash = 0;
        std::istringstream in(shard);
        // Example: "1/3" gives i = 1 and n = 3. "1/3x" fails the end-of-input check, and "3/3"
        // fails i < n.
        if (!(in >> i >> slash >> n) || slash != '/' || !in.eof() || n < 1 || i < 0 || i >= n) {
            err << "--shard: expected i/N with 0 <= i < N, got " << shard << '\n';
            return exitcode::badInput;
        }
        c.shardIndex = i;
        c.shardCount = n;
    }
    // A missing --seed means 0.
    c.seed = a.seed ? static_cast<std::uint64_t>(*a.seed) : 0;
    return campaign::runCampaign(c, out, err);
}

}  // namespace

// Registers the commands, parses the command line, sets the calendar clock and runs the one chosen
// command, returning its exit status.
int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal, int columns) {
    CLI::App app{"karvo-host: flies Karvo upper-stage scenarios in the headless host."};
    app.footer(std::string(kExitStatuses));
    app.set_version_flag("--version", std::string("karvo-host ") + KARVO_VERSION);
    // Exactly one subcommand is required, so the dispatch below always has one to run.
    app.require_subcommand(1);

    // The commands in the order --help lists them.
    const std::string addonDefault = defaultAddonDir();
    // One option object serves fly and step, since only one command runs.
    std::optional<long long> seedOption;
    FlyArgs fly(addonDefault);
    addFlyCommand(app, fly, seedOption);
    StepArgs step(addonDefault);
    CLI::App* stepCmd = addStepCommand(app, step, seedOption);
    WindowArgs window(addonDefault);
    CLI::App* windowCmd = addWindowCommand(app, window);
    ComposeOptions compose;
    compose.addonDir = addonDefault;
    CLI::App* composeCmd = addComposeCommand(app, compose);
    CampaignArgs camp(addonDefault);
    CLI::App* campCmd = addCampaignCommand(app, camp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints help, the version or the parse error. Its 0 (help or version) becomes
        // completed, and anything else becomes badInput.
        const int code = app.exit(e, out, err);
        return code == 0 ? exitcode::completed : exitcode::badInput;
    }

    // The calendar clock the module reads for its seed: the option, else the
    // real calendar time, read once.
    const std::uint32_t seed = seedOption ? static_cast<std::uint32_t>(*seedOption) : realCalendarSeconds();
    // Set before any command runs. A campaign's workers set their own clock for each run in
    // flyRun.
    setCalendarClock(seed);
    fly.run.seed = seed;
    step.step.seed = seed;

    // When none of the others was given, the subcommand can only be fly, so it is the last case.
    if (*composeCmd) return runComposeCommand(compose, argc, argv, out, err);
    if (*windowCmd) return runWindowCommand(window, out, err);
    if (*campCmd) return runCampaignCommand(*campCmd, camp, out, err);
    if (*stepCmd) return runStepCommand(step, out, err);
    return runFlyCommand(fly, terminal, columns, out, err);
}

}  // namespace karvo::runner
