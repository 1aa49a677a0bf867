#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

// The root of every error that Quillmark raises on purpose. The message is kept as UTF-16, the
// way the rest of the program handles text; what() answers the same message in UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string AMessage);

  const std::u16string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.c_str(); }

 private:
  std::u16string FMessage;
  std::string FUtf8;
};

// Raised by the list classes for an index outside the list.
class EArgumentOutOfRangeException : public Exception {
 public:
  EArgumentOutOfRangeException();
  using Exception::Exception;
};

// Raised when a thread releases a lock that it does not hold.
class ELockException : public Exception {
 public:
  ELockException();
  using Exception::Exception;
};

// Raised for a text longer than 2^31 - 1 code units, which the tag tree's 32-bit positions
// cannot address: by the reader before it builds one, and by the parser when handed one.
class ETextLengthError : public Exception {
 public:
  ETextLengthError();
  using Exception::Exception;
};

// The message as the error display shows it: a "." is appended when the message is not empty
// and its last code unit lies above U+002E, so a message that already ends in a full stop,
// a blank, a control character or one of "!" .. "-" is left as it is.
std::u16string DisplayMessage(std::u16string_view AMessage);

// Hands AReport the error that the exception being handled stands for; call it only while one
// is being handled (inside a catch block). An Exception arrives as itself, std::bad_alloc as "Out
// of memory", another std::exception as its what() read as UTF-8, anything else as "Unknown
// error". Errors that AReport raises pass to the caller.
void ReportCurrentException(const std::function<void(const Exception&)>& AReport);
