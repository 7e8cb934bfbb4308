// Running the phone's tools: an argument vector, never a shell line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs argv[0] (found on PATH) with the arguments as they stand. Its standard output, up
// to `cap` bytes, goes to `out` when given (else it is dropped). Returns the exit status,
// -1 when the program could not be started or did not exit by itself.
int eng_run(const std::vector<std::string>& argv, std::string* out = nullptr, size_t cap = 4096);
