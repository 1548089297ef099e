#pragma once

namespace tolvane {

// 1 when the system is 64-bit (the 64-bit features such as BYOM depend on it), else 0.
// Asked once per process.
int IsRunningOnWow64();

}  // namespace tolvane
