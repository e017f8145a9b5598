#include "production/module_report.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QBuffer>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextDocument>
#include <cmath>

#include "common/iso_time.h"
#include "production/channel_judge.h"

namespace production {
namespace {

// Fonts that have the Simplified Chinese glyphs, most wanted first: Linux benches have Noto
// (fonts-noto-cjk), Windows ones Microsoft YaHei or SimHei, macOS PingFang.
const char* const kChineseFamilies[] = {"Noto Sans CJK SC",
                                        "Source Han Sans SC",
                                        "Noto Sans SC",
                                        "Microsoft YaHei",
                                        "微软雅黑",
                                        "SimHei",
                                        "黑体",
                                        "PingFang SC",
                                        "WenQuanYi Micro Hei",
                                        "SimSun",
                                        "宋体"};
// Latin text and digits go first to a Latin font: set in Noto Sans CJK, digits beside letters
// ("COM3", the times) take alternate glyphs that the PDF cannot map back to text, so they would
// vanish when the report is searched or copied.
const char* const kLatinFamilies[] = {"DejaVu Sans", "Noto Sans",       "Segoe UI",
                                      "Arial",       "Liberation Sans", "Helvetica"};

// The families the PDF is set in, chosen by name: left to itself the font machinery may pick a
// face without Chinese glyphs, or a Japanese one, whose shapes differ.
QStringList reportFamilies() {
    // Fonts are known only to a QGuiApplication; without one the HTML still names them all.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
    const QStringList installed = QFontDatabase::families();
    const auto firstInstalled = [&](const auto& candidates) {
        for (const char* family : candidates)
            if (installed.contains(QString::fromUtf8(family), Qt::CaseInsensitive))
                return QString::fromUtf8(family);
        return QString();
    };
    QStringList families;
    if (const QString latin = firstInstalled(kLatinFamilies); !latin.isEmpty()) families << latin;
    QString chinese = firstInstalled(kChineseFamilies);
    if (chinese.isEmpty())
        chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese).value(0);
    if (!chinese.isEmpty()) families << chinese;
    if (families.isEmpty()) families << QGuiApplication::font().family();
    return families;
}

// For a browser showing the HTML on another machine: the chosen ones, every other candidate,
// then the generic family.
QString cssFamilies(const QStringList& chosen) {
    QStringList families = chosen;
    const auto add = [&](const auto& candidates) {
        for (const char* family : candidates)
            if (!families.contains(QString::fromUtf8(family)))
                families << QString::fromUtf8(family);
    };
    add(kLatinFamilies);
    add(kChineseFamilies);
    for (QString& family : families) family = QLatin1Char('\'') + family + QLatin1Char('\'');
    families << QStringLiteral("sans-serif");
    return families.join(QLatin1Char(','));
}

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

// The shortest of 1 to 3 decimals that shows the value.
QString shortest(double value) {
    for (int decimals = 1; decimals < 3; ++decimals) {
        const QString text = QString::number(value, 'f', decimals);
        if (std::abs(text.toDouble() - value) < 1e-9) return text;
    }
    return QString::number(value, 'f', 3);
}

QString orDash(int value) { return value < 0 ? QStringLiteral("—") : QString::number(value); }

QString timeText(const QDateTime& time) {
    return time.isValid() ? isoLocalTime(time) : QStringLiteral("—");
}

QString cell(const QString& text, const QString& style = {}) {
    return QStringLiteral("<td%1>%2</td>")
        .arg(style.isEmpty() ? QString() : QStringLiteral(" style=\"%1\"").arg(style), text);
}

constexpr auto kPassColour = "#1a7f37";
constexpr auto kFailColour = "#c62828";

QString channelRow(const ChannelResult& c) {
    const bool measured = c.samples > 0;
    const auto value = [&](double v, int decimals) {
        return measured ? QString::number(v, 'f', decimals) : QStringLiteral("—");
    };
    const QString verdictStyle =
        QStringLiteral("color:%1; font-weight:bold").arg(c.pass ? kPassColour : kFailColour);
    return QStringLiteral("<tr>") + cell(channelName(c.reg)) + cell(QString::number(c.reg)) +
           cell(c.reference ? shortest(*c.reference) : QStringLiteral("—")) +
           cell(c.reference ? QStringLiteral("±") + shortest(c.tolerance) : QStringLiteral("—")) +
           cell(value(c.mean, 2)) + cell(value(c.min, 1)) + cell(value(c.max, 1)) +
           cell(value(c.peakToPeak, 1)) +
           cell(c.pass ? QStringLiteral("合格") : QStringLiteral("不合格"), verdictStyle) +
           QStringLiteral("</tr>\n");
}

}  // namespace

ModuleReport::ModuleReport() = default;

ModuleReport::~ModuleReport() = default;

QString ModuleReport::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("TARVENO 生产测试"));
}

bool ModuleReport::checkFolder(const QString& dir, QString* error) {
    const auto refuse = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return refuse(QStringLiteral("生成 PDF 报告需要 QGuiApplication（命令行可设 QT_QPA_PLATFORM=offscreen）"));
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir())
        return refuse(QStringLiteral("无法创建报告文件夹 %1").arg(QDir::toNativeSeparators(dir)));
    // A folder that exists but takes no file fails here, not after the module was changed.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".tarveno-XXXXXX")));
    if (!probe.open())
        return refuse(QStringLiteral("无法在报告文件夹 %1 中写入：%2").arg(QDir::toNativeSeparators(dir), probe.errorString()));
    return true;
}

QString ModuleReport::baseName(const ModuleResult& module) {
    QDateTime time = module.started.isValid() ? module.started : module.finished;
    if (!time.isValid()) time = QDateTime::currentDateTime();
    // A module given no new station is not named after its old one: another module has that
    // name with a verdict of its own.
    return time.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           (module.newStation > 0 ? QStringLiteral("-station%1").arg(module.newStation)
                                  : QStringLiteral("-nostation"));
}

QString ModuleReport::html(const ModuleResult& module) {
    QString h;
    h += QStringLiteral(
             "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n"
             "<title>生产测试报告 %1</title>\n<style>\n"
             "body { font-family: %2; font-size: 10pt; }\n"
             "table { border-collapse: collapse; }\n"
             "th, td { border: 1px solid #888; padding: 3px 6px; }\n"
             "th { background-color: #eeeeee; }\n"
             "</style></head><body>\n")
             .arg(escaped(baseName(module)), cssFamilies(reportFamilies()));
    h += QStringLiteral("<h2>生产测试报告</h2>\n");
    h +=
        QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">\n");
    const auto info = [&](const QString& label, const QString& value) {
        h += QStringLiteral("<tr><th align=\"left\" width=\"25%\">%1</th><td>%2</td></tr>\n")
                 .arg(label, value);
    };
    info(QStringLiteral("开始时间"), timeText(module.started));
    info(QStringLiteral("结束时间"), timeText(module.finished));
    info(QStringLiteral("操作员"), escaped(module.operatorName));
    info(QStringLiteral("序列号"), module.serialNumber.isEmpty() ? QStringLiteral("—") : escaped(module.serialNumber));
    info(QStringLiteral("测试计划"), escaped(module.planName));
    if (!module.bench.isEmpty()) info(QStringLiteral("工位"), escaped(module.bench));
    info(QStringLiteral("串口"), escaped(module.port));
    info(QStringLiteral("原站号 / 原波特率"),
         orDash(module.oldStation) + QStringLiteral(" / ") + orDash(module.oldBaud));
    info(QStringLiteral("新站号 / 新波特率"),
         orDash(module.newStation) + QStringLiteral(" / ") + orDash(module.newBaud));
    // A module tested again says so: its "new" station may be the one it had.
    if (module.retest != Retest::None) info(QStringLiteral("复测"), escaped(retestText(module)));
    // The peak-to-peak column is judged against these: the report alone must show them.
    if (module.plannedSamples > 0)
        info(QStringLiteral("采样"), QStringLiteral("%1 次，间隔 %2 ms").arg(module.plannedSamples).arg(module.intervalMs));
    info(QStringLiteral("波动上限（峰峰值）"), shortest(module.noiseLimit));
    h += QStringLiteral("</table>\n<h3>通道测量</h3>\n");

    h += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">\n<tr>");
    for (const char* header :
         {"通道", "寄存器", "参考值", "允差", "平均", "最小", "最大", "峰峰值", "结论"})
        h += QStringLiteral("<th>%1</th>").arg(QString::fromUtf8(header));
    h += QStringLiteral("</tr>\n");
    for (const ChannelResult& channel : module.channels) h += channelRow(channel);
    if (module.channels.empty())
        h += QStringLiteral("<tr><td colspan=\"9\" align=\"center\">未测量</td></tr>\n");
    h += QStringLiteral("</table>\n");

    h += QStringLiteral("<p style=\"font-size:28pt; font-weight:bold; color:%1\">%2</p>\n")
             .arg(module.pass ? kPassColour : kFailColour,
                  module.pass ? QStringLiteral("合格 PASS") : QStringLiteral("不合格 FAIL"));
    if (!module.reason.isEmpty())
        h += QStringLiteral("<p style=\"font-size:12pt\">原因：%1</p>\n")
                 .arg(escaped(module.reason));
    h += QStringLiteral("</body></html>\n");
    return h;
}

bool ModuleReport::prepare(const ModuleResult& module, const QString& dir) {
    m_pdfBytes.clear();
    m_htmlBytes.clear();
    m_pdfPath.clear();
    m_htmlPath.clear();
    m_error.clear();
    if (!checkFolder(dir, &m_error)) return false;
    m_base = QDir(dir).filePath(baseName(module));
    m_htmlBytes = html(module).toUtf8();
    QBuffer pdf(&m_pdfBytes);
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("生产测试报告 ") + baseName(module));
        writer.setCreator(QStringLiteral("TARVENO"));
        QTextDocument document;
        QFont font;
        font.setFamilies(reportFamilies());
        font.setPointSize(10);
        document.setDefaultFont(font);
        document.setHtml(html(module));
        document.print(&writer);
    }
    if (m_pdfBytes.isEmpty()) {
        m_error = QStringLiteral("无法生成 PDF 报告");
        return false;
    }
    return true;
}

bool ModuleReport::place(const QByteArray& bytes, const QString& path, bool* taken) {
    *taken = false;
    // Written whole beside the name, then renamed to it; a rename never replaces a file that
    // is there, so two benches in one second cannot overwrite each other.
    QTemporaryFile file(QFileInfo(path).absolutePath() + QStringLiteral("/.tarveno-XXXXXX.part"));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        m_error = QStringLiteral("无法写入报告 %1：%2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    // Readable by everyone, as the record beside it is: a shared report folder is read by
    // others (a temporary file is made for its owner alone).
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                        QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (file.rename(path)) {
        file.setAutoRemove(false);
        return true;
    }
    if (QFileInfo::exists(path)) {
        *taken = true;
        return false;
    }
    m_error = QStringLiteral("无法保存报告 %1：%2").arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

bool ModuleReport::commit() {
    if (m_pdfBytes.isEmpty() || m_htmlBytes.isEmpty()) {
        m_error = QStringLiteral("报告尚未生成");
        return false;
    }
    // The PDF first: it is the report people keep; the HTML beside it is the copy. A name taken
    // by another module's report (same second, same station, another bench) gets "-2", "-3"…
    for (int n = 1; n < 1000; ++n) {
        const QString stem = n == 1 ? m_base : m_base + QStringLiteral("-%1").arg(n);
        bool taken = false;
        if (!place(m_pdfBytes, stem + QStringLiteral(".pdf"), &taken)) {
            if (taken) continue;
            return false;
        }
        if (!place(m_htmlBytes, stem + QStringLiteral(".html"), &taken)) {
            QFile::remove(stem + QStringLiteral(".pdf"));
            if (taken) continue;
            return false;
        }
        m_pdfPath = stem + QStringLiteral(".pdf");
        m_htmlPath = stem + QStringLiteral(".html");
        m_pdfBytes.clear();
        m_htmlBytes.clear();
        return true;
    }
    m_error = QStringLiteral("报告文件夹中同名报告过多：%1").arg(QDir::toNativeSeparators(m_base));
    return false;
}

}  // namespace production
