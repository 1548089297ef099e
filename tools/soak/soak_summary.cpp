#include "tools/soak/soak_summary.h"

#include <algorithm>
#include <cstdio>

namespace tolvane::soak {
namespace {

void Add(SeriesSummary* s, int64_t v, bool first) {
  if (first) {
    *s = {v, v, v, v};
    return;
  }
  s->last = v;
  s->min = std::min(s->min, v);
  s->max = std::max(s->max, v);
}

std::string Row(const char* name, const SeriesSummary& s) {
  char line[160];
  std::snprintf(line, sizeof line, "| %s | %lld | %lld | %lld | %lld |\n", name,
                static_cast<long long>(s.first), static_cast<long long>(s.last),
                static_cast<long long>(s.min), static_cast<long long>(s.max));
  return line;
}

// Mean resident size of the samples in [from, from + 60 s): a whole minute holds every
// phase of the soak's minute (cast, reverse run, BYOM), so minutes compare fairly where
// single samples swing with the phase.
double MinuteMeanRssKb(const std::vector<TimedSample>& samples, double from) {
  double sum = 0;
  int count = 0;
  for (const TimedSample& t : samples) {
    if (t.seconds < from || t.seconds >= from + 60) continue;
    sum += static_cast<double>(t.sample.rssKb);
    ++count;
  }
  return count > 0 ? sum / count : 0;
}

}  // namespace

SoakSummary Summarize(const std::vector<TimedSample>& samples, double warmupSeconds) {
  SoakSummary out;
  for (const TimedSample& t : samples) {
    if (t.seconds < warmupSeconds) continue;
    const bool first = out.samples == 0;
    Add(&out.descriptors, t.sample.descriptors, first);
    Add(&out.threads, t.sample.threads, first);
    Add(&out.rssKb, t.sample.rssKb, first);
    ++out.samples;
  }
  if (out.samples == 0) return out;
  const double end = samples.back().seconds;
  const double lastMinute = warmupSeconds + 60 * static_cast<int>((end - warmupSeconds) / 60 - 1);
  if (lastMinute <= warmupSeconds) return out;  // less than two whole minutes
  const double firstMean = MinuteMeanRssKb(samples, warmupSeconds);
  const double lastMean = MinuteMeanRssKb(samples, lastMinute);
  if (firstMean > 0) out.rssGrowthPercent = 100.0 * (lastMean - firstMean) / firstMean;
  return out;
}

std::string FormatSummary(const SoakSummary& s, double warmupSeconds) {
  if (s.samples == 0) return "No samples after the warm-up: the run was too short for a summary.\n";
  char head[200];
  std::snprintf(head, sizeof head, "From %.0f s on (%zu samples):\n\n", warmupSeconds, s.samples);
  std::string out = head;
  out += "| | first | last | min | max |\n|---|---|---|---|---|\n";
  out += Row("descriptors", s.descriptors);
  out += Row("threads", s.threads);
  out += Row("RSS (KiB)", s.rssKb);
  char growth[160];
  std::snprintf(growth, sizeof growth,
                "\nRSS growth, the last whole minute's mean against the first's: %+.2f %%\n",
                s.rssGrowthPercent);
  out += growth;
  return out;
}

}  // namespace tolvane::soak
