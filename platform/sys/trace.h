#pragma once

// printf-style diagnostics on stderr, silent unless TOLVANE_TRACE=1.
// Never pass a secret or a casting code.
namespace tolvane {

bool TraceEnabled();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolvane
