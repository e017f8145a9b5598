#pragma once
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>

// The input read from front to back, so that a seed can be written by hand; past the end
// every read gives zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    int byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int word() { return byte() * 256 + byte(); }
    QByteArray bytes(int n) {
        const std::size_t take =
            std::min<std::size_t>(static_cast<std::size_t>(n), m_size - std::min(m_pos, m_size));
        QByteArray b(reinterpret_cast<const char*>(m_data + m_pos), static_cast<qsizetype>(take));
        m_pos += take;
        return b;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
