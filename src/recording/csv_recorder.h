#pragma once
// Records good read answers to a CSV file while the user wants it, one line per answer.
#include <QFile>
#include <QObject>
#include <QString>

#include "common/channel_sample.h"

class CsvRecorder : public QObject {
    Q_OBJECT
public:
    explicit CsvRecorder(QObject* parent = nullptr);
    ~CsvRecorder() override;

    // Creates or truncates the file and writes the BOM and the header of a read at 0. False
    // (and nothing recorded) when that fails; errorString() says why. A running recording is
    // stopped first.
    bool start(const QString& path);
    // One line per answer, handed to the OS at once. Ignored while not recording. The header
    // names the registers the columns hold: the first answer from another address replaces it,
    // a later change of address writes the new names on a header line of its own first.
    void append(const ChannelSample& sample);
    void stop();

    bool isRecording() const { return m_file.isOpen(); }
    qint64 lines() const { return m_lines; }  // data lines written, header not counted
    QString fileName() const { return m_path; }
    QString errorString() const { return m_error; }

    static QString defaultFileName(const QDateTime& time);   // tarveno-YYYYMMDD-HHMMSS.csv
    static QString headerLine(int firstAddress = 0);        // without line end
    static QString formatLine(const ChannelSample& sample);  // without line end

signals:
    // A write failed after start: recording has stopped, lines written before stay in the file.
    // Emitted once per recording.
    void failed(const QString& reason);

private:
    bool writeAll(const QByteArray& bytes);
    void fail(const QString& reason);
    QString failureReason() const;

    QFile m_file;
    QString m_path;
    QString m_error;
    qint64 m_lines = 0;
    qint64 m_bytesKept = 0;  // end of the last complete line
    int m_headerAddress = 0;  // the first register the last header line names
    bool m_diskFull = false;  // the last failed write found no room
};
