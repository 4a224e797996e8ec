#pragma once

#include <string>

// The system's text for the error number `error` ("No such file or directory"),
// as strerror gives it but safe to call from any thread.
std::string SystemErrorText(int error);
