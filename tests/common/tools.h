#pragma once

// Running the command-line tools that serve tests as oracles (openssl,
// base64) and small file helpers.

#include <string>

namespace tarntest {

// Runs `command` through the shell and returns its standard output; a
// command that cannot run or exits non-zero fails the calling test.
std::string RunTool(const std::string& command);
// The bytes of a file; a missing file fails the calling test.
std::string ReadFile(const std::string& path);
// Writes `bytes` to a file named after `name` and this process in the
// test's temporary folder and returns its path.
std::string WriteTempFile(const std::string& name, const std::string& bytes);

}  // namespace tarntest
