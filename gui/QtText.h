#pragma once

#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string_view>

// Qt's strings and the text model's hold the same UTF-16 units; these cross between them.

// A copy of AText as a QString.
inline QString ToQString(std::u16string_view AText) {
  return QString(reinterpret_cast<const QChar*>(AText.data()),
                 static_cast<qsizetype>(AText.size()));
}

// The units of AText, valid while AText lives unchanged.
inline std::u16string_view ViewOf(const QString& AText) noexcept {
  return {reinterpret_cast<const char16_t*>(AText.constData()),
          static_cast<std::size_t>(AText.size())};
}

// An offset for Qt's interfaces that count in int, INT_MAX for one beyond.
inline int ToInt(std::size_t AValue) noexcept {
  return static_cast<int>(std::min<std::size_t>(AValue, INT_MAX));
}
