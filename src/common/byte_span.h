#pragma once
#include <QByteArray>
#include <cstdint>
#include <span>

// A Qt byte array seen as the plain bytes the frame functions take.
inline std::span<const std::uint8_t> byteSpan(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size())};
}
