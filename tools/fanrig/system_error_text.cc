/*
 * Maps an error number to the text std::generic_category gives for it.
 */
#include "system_error_text.h"

#include <system_error>

std::string SystemErrorText(int error) { return std::generic_category().message(error); }
