/*
 * Copies the viewed characters into a wide string and converts them with UTextCodec::WtoS.
 */
#include "WideText.h"

#include "UTextCodec.h"

namespace kavo {

std::string ConvertWStringToUtf8(std::wstring_view text) {
  const std::wstring wide(text.data(), text.size());
  return UTextCodec::WtoS(wide);
}

}  // namespace kavo
