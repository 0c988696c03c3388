#pragma once

#include <QString>

// libpq's message text without its trailing line break.
inline QString trimmed_message(const char* text) { return QString::fromUtf8(text).trimmed(); }
