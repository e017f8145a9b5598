#include "recording/csv_recorder.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <QStringList>

#include "chart/channel_names.h"
#include "common/iso_time.h"
#include "recording/csv_text.h"


namespace {
// The BOM lets spreadsheet programs on Windows read the Chinese header as UTF-8.
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");
}  // namespace

CsvRecorder::CsvRecorder(QObject* parent) : QObject(parent) {}

CsvRecorder::~CsvRecorder() { stop(); }

QString CsvRecorder::defaultFileName(const QDateTime& time) {
    return QStringLiteral("tarveno-%1.csv").arg(time.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString CsvRecorder::headerLine(int firstAddress) {
    QStringList cells{QStringLiteral("时间"), QStringLiteral("站号"), QStringLiteral("起始地址")};
    for (int box = 0; box < kChannelCount; ++box) cells << csvCell(readColumnName(firstAddress, box));
    return cells.join(QLatin1Char(','));
}

QString CsvRecorder::formatLine(const ChannelSample& sample) {
    QStringList cells;
    cells.reserve(3 + kChannelCount);
    cells << isoLocalTime(sample.time)
          << QString::number(sample.station) << QString::number(sample.firstAddress);
    // Boxes the answer did not fill still show older values: those cells stay empty.
    for (int channel = 0; channel < kChannelCount; ++channel)
        cells << (channel < sample.count ? csvCell(sample.shown[static_cast<std::size_t>(channel)]) : QString());
    return cells.join(QLatin1Char(','));
}

bool CsvRecorder::start(const QString& path) {
    stop();
    m_path = path;
    m_error.clear();
    m_lines = 0;
    m_bytesKept = 0;
    m_headerAddress = 0;
    m_diskFull = false;
    m_file.setFileName(path);
    // Unbuffered: a failed line never lingers in a buffer to be written again at close.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
    if (!writeAll(kBom + headerLine().toUtf8() + kCsvLineEnd)) {
        m_error = failureReason();
        m_file.close();
        return false;
    }
    return true;
}

void CsvRecorder::append(const ChannelSample& sample) {
    if (!m_file.isOpen()) return;
    // On Linux a removed file still takes writes that nobody will ever see.
    if (!QFileInfo::exists(m_path)) {
        fail(QStringLiteral("文件已被删除"));
        return;
    }
    QByteArray bytes;
    if (sample.firstAddress != m_headerAddress) {
        // Before the first line the header read at 0 is still all there is: replace it rather
        // than leave a header that names no line.
        if (m_lines == 0 && m_file.resize(kBom.size())) m_bytesKept = kBom.size();
        bytes = headerLine(sample.firstAddress).toUtf8() + kCsvLineEnd;
    }
    // Header and line go in one write: a failure takes both back.
    if (!writeAll(bytes + formatLine(sample).toUtf8() + kCsvLineEnd)) {
        fail(failureReason());
        return;
    }
    m_headerAddress = sample.firstAddress;
    ++m_lines;
}

void CsvRecorder::stop() {
    if (m_file.isOpen()) m_file.close();
}

bool CsvRecorder::writeAll(const QByteArray& bytes) {
    // Flushing every line hands it to the OS, so a crash of the tool loses nothing written.
    errno = 0;
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        // A write cut short by a full disk leaves errno unset in Qt's own error text ("unknown
        // error"); the technician needs to hear that the disk is full, and which file it was.
        m_diskFull = errno == ENOSPC || QStorageInfo(QFileInfo(m_path).absolutePath()).bytesAvailable() == 0;
        return false;
    }
    m_bytesKept += bytes.size();
    return true;
}

QString CsvRecorder::failureReason() const {
    if (m_diskFull) return QStringLiteral("磁盘已满（%1）").arg(QDir::toNativeSeparators(m_path));
    return m_file.errorString();
}

void CsvRecorder::fail(const QString& reason) {
    m_error = reason;
    // A torn last line would confuse whoever reads the file; keep the complete ones.
    m_file.resize(m_bytesKept);
    m_file.close();
    emit failed(reason);
}
