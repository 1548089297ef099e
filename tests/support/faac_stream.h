#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::test {

// A sine of `frequency` Hz encoded by FAAC to AAC-LC in ADTS; one entry per ADTS frame.
// Every channel carries the same tone unless `secondFrequency` is given for channel 1.
std::vector<std::vector<uint8_t>> EncodeSineAdts(int sampleRate, int channels, double frequency,
                                                 double seconds, double amplitude = 0.5,
                                                 double secondFrequency = 0);

// The strongest frequency (Hz, 10 Hz steps between 100 and 8000) in the mono samples.
double DominantFrequency(const std::vector<int16_t>& mono, int sampleRate);

// Root mean square of the samples.
double Rms(const std::vector<int16_t>& samples);

}  // namespace tolvane::test
