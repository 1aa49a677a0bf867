#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "Exception.h"
#include "TextCodec.h"

// Calls ACall and checks that it raises TError (an Exception) with exactly AMessage, and that
// what() answers the same message in UTF-8. Anything else, nothing raised included, fails the
// test with what happened instead.
template <typename TError, typename TCall>
void ExpectThrowMessage(TCall&& ACall, std::u16string_view AMessage) {
  static_assert(std::is_base_of_v<Exception, TError>);
  try {
    ACall();
    ADD_FAILURE() << "nothing raised; expected \"" << Utf16ToUtf8(AMessage) << '"';
  } catch (const TError& error) {
    EXPECT_EQ(error.Message(), AMessage);
    EXPECT_EQ(std::string(error.what()), Utf16ToUtf8(AMessage));
  } catch (const std::exception& error) {
    ADD_FAILURE() << "another error raised: " << error.what();
  }
}
