#pragma once
// The close of every bench program: run the benchmarks the command line
// selects, then print for each pair (our code, the same work straight
// through OpenSSL) the ratio of their times per iteration, and of their
// peak heap use when the program registered a memory manager.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct RatioPair
{
    const char* what;
    const char* ours;
    const char* theirs;
};

// Keeps each benchmark's time per iteration, and its peak heap use when
// measured, for the ratios. With repetitions, the time is the median of
// the repetitions (the "_median" aggregate), not the last repetition's.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median" && run.aggregate_unit == benchmark::kTime)
                    medians[name] = run.GetAdjustedRealTime();
                continue;
            }
            lastTimes[name] = run.GetAdjustedRealTime();
            units[name] = benchmark::GetTimeUnitString(run.time_unit);
            if (run.memory_result && run.memory_result->max_bytes_used > 0)
                peaks[name] = static_cast<double>(run.memory_result->max_bytes_used);
        }
    }
    // The median when the repetitions gave one, else the one run's time.
    const double* Time(const std::string& name) const
    {
        auto median = medians.find(name);
        if (median != medians.end())
            return &median->second;
        auto last = lastTimes.find(name);
        return last != lastTimes.end() ? &last->second : nullptr;
    }
    std::map<std::string, double> lastTimes;
    std::map<std::string, double> medians;
    std::map<std::string, double> peaks;
    std::map<std::string, const char*> units;
};

// Prints "ratio <what> <label>: <ours / theirs>" for each pair whose two
// sides ran without error, "peak <what> <label>: <ratio> (<ours> MiB /
// <theirs> MiB)" for each pair whose peaks were measured, and "extra
// <what>: <ours - theirs> <unit>" for each of `differences` (a larger input
// against the base row, both in the same time unit).
inline void RunAndPrintRatios(const char* label, std::initializer_list<RatioPair> pairs,
                              std::initializer_list<RatioPair> differences = {})
{
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const RatioPair& p : pairs) {
        const double* ours = reporter.Time(p.ours);
        const double* theirs = reporter.Time(p.theirs);
        if (ours && theirs && *theirs > 0)
            std::printf("ratio %-8s %s: %.2f\n", p.what, label, *ours / *theirs);
    }
    for (const RatioPair& p : pairs) {
        auto ours = reporter.peaks.find(p.ours);
        auto theirs = reporter.peaks.find(p.theirs);
        if (ours != reporter.peaks.end() && theirs != reporter.peaks.end())
            std::printf("peak  %-8s %s: %.2f (%.1f MiB / %.1f MiB)\n", p.what, label,
                        ours->second / theirs->second, ours->second / 1048576.0,
                        theirs->second / 1048576.0);
    }
    for (const RatioPair& p : differences) {
        const double* ours = reporter.Time(p.ours);
        const double* theirs = reporter.Time(p.theirs);
        auto unit = reporter.units.find(p.ours);
        auto theirUnit = reporter.units.find(p.theirs);
        if (ours && theirs && unit != reporter.units.end() && theirUnit != reporter.units.end() &&
            std::string(unit->second) == theirUnit->second)
            std::printf("extra %-8s: %+.3f %s\n", p.what, *ours - *theirs, unit->second);
    }
}

}  // namespace bench
