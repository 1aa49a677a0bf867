/*
 * Gives errors their messages in UTF-16 and UTF-8, and turns whatever is being handled into an
 * Exception for a report.
 */
#include "Exception.h"

#include <new>

#include "TextCodec.h"

// FUtf8 is converted from the member because AMessage has been moved from; this relies on FMessage
// being declared first.
Exception::Exception(std::u16string AMessage)
    : FMessage(std::move(AMessage)), FUtf8(Utf16ToUtf8(FMessage)) {}

EArgumentOutOfRangeException::EArgumentOutOfRangeException()
    : Exception(u"Argument out of range") {}

ELockException::ELockException() : Exception(u"Object lock not owned") {}

ETextLengthError::ETextLengthError()
    : Exception(u"The text is longer than 2147483647 characters and cannot be addressed") {}

std::u16string DisplayMessage(std::u16string_view AMessage) {
  std::u16string result(AMessage);
  if (!result.empty() && result.back() > u'.') result.push_back(u'.');
  return result;
}

void ReportCurrentException(const std::function<void(const Exception&)>& AReport) {
  try {
    // Rethrowing lets the handlers sort the error by type; std::exception must come after its
    // descendants.
    throw;
  } catch (const Exception& error) {
    AReport(error);
  } catch (const std::bad_alloc&) {
    AReport(Exception(u"Out of memory"));
  } catch (const std::exception& error) {
    AReport(Exception(Utf8ToUtf16(error.what())));
  } catch (...) {
    AReport(Exception(u"Unknown error"));
  }
}
