#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/soak/process_sample.h"

namespace tolvane::soak {

struct TimedSample {
  double seconds = 0;
  ProcessSample sample;
};

struct SeriesSummary {
  int64_t first = -1;
  int64_t last = -1;
  int64_t min = -1;
  int64_t max = -1;
};

// The samples taken from the end of the warm-up on: a steady process keeps descriptors
// and threads flat and resident memory within a small growth.
struct SoakSummary {
  size_t samples = 0;
  SeriesSummary descriptors;
  SeriesSummary threads;
  SeriesSummary rssKb;
  double rssGrowthPercent = 0;  // mean of the last whole minute against the first
};

SoakSummary Summarize(const std::vector<TimedSample>& samples, double warmupSeconds);

// A Markdown table of the summary.
std::string FormatSummary(const SoakSummary& s, double warmupSeconds);

}  // namespace tolvane::soak
