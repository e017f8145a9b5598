/*
 * Opens a top-level window over a TrafficModel, with buttons for pause, clear, errors-only and
 * save, a table of fixed-height rows, and a count line. Whether the view follows the newest row
 * depends on the user's own scrolling. `m_ownScroll` marks scrolls the window makes itself, so
 * they do not change that choice. During a batch, rows removed from the top are counted in
 * `m_headRowsGone`, and afterBatch either goes to the bottom or shifts the view back by that
 * count. Saving goes through two replaceable functions, so tests can run without any dialog.
 */
#include "monitor/traffic_window.h"

#include "common/screen_fit.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QPushButton* addButton(QHBoxLayout* row, const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    // Keeps a focused button from becoming the dialog default and being pressed by Enter.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

// An empty result means the user cancelled, and `format` is then left as it was.
QString askSavePathWithDialog(QWidget* parent, TrafficModel::Format* format) {
    const QString csvFilter = QStringLiteral("CSV 文件 (*.csv)");
    const QString textFilter = QStringLiteral("文本文件 (*.txt)");
    QString chosenFilter = csvFilter;
    const QString suggested = QDateTime::currentDateTime().toString(
        QStringLiteral("'tarveno-traffic-'yyyyMMdd-HHmmss'.csv'"));
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("保存通信记录"), suggested,
                                                csvFilter + QStringLiteral(";;") + textFilter,
                                                &chosenFilter);
    if (path.isEmpty()) return path;
    // The name's ending decides; without one, the chosen filter does and adds its ending.
    if (path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        *format = TrafficModel::Format::Text;
    else if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        *format = TrafficModel::Format::Csv;
    else if (chosenFilter == textFilter) {
        *format = TrafficModel::Format::Text;
        // Choosing the text filter and typing "log" saves to "log.txt".
        path += QLatin1String(".txt");
    } else {
        *format = TrafficModel::Format::Csv;
        path += QLatin1String(".csv");
    }
    return path;
}

}  // namespace

TrafficWindow::TrafficWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_model(new TrafficModel(this)),
      m_view(new QTableView),
      m_countLabel(new QLabel),
      m_askSavePath(askSavePathWithDialog),
      m_showWarning([](QWidget* parent, const QString& text) {
          QMessageBox::warning(parent, QStringLiteral("通信记录"), text);
      }) {
    setWindowTitle(QStringLiteral("通信记录"));
    screen_fit::openWithin(this, {900, 520});

    auto* controls = new QHBoxLayout;
    m_pauseButton = addButton(controls, QStringLiteral("暂停"), "pauseButton");
    m_pauseButton->setCheckable(true);
    auto* clear = addButton(controls, QStringLiteral("清空"), "clearButton");
    auto* errorsOnly = addButton(controls, QStringLiteral("只看错误"), "errorsOnlyButton");
    errorsOnly->setCheckable(true);
    auto* save = addButton(controls, QStringLiteral("保存…"), "saveButton");
    controls->addStretch();
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    controls->addWidget(m_countLabel);

    // Fixed row heights and no wrapping: the view never measures 100,000 rows' contents.
    m_view->setModel(m_model);
    m_view->setObjectName(QStringLiteral("trafficView"));
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideRight);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is the font's height plus 6 pixels, so no row has to be measured.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->verticalHeader()->hide();
    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The request column, last in the enum, takes the remaining width.
    header->setStretchLastSection(true);
    // Widths are counted in digit widths: the time column is 14 digits, room for "HH:mm:ss.zzz".
    const int digit = m_view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    header->resizeSection(TrafficRecord::Time, digit * 14);
    header->resizeSection(TrafficRecord::Elapsed, digit * 7);
    header->resizeSection(TrafficRecord::Direction, digit * 6);
    header->resizeSection(TrafficRecord::Data, digit * 40);
    header->resizeSection(TrafficRecord::Verdict, digit * 10);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_view);

    connect(m_pauseButton, &QPushButton::toggled, this, [this](bool paused) {
        // The button's label names the action a click will take.
        m_pauseButton->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
        m_model->setPaused(paused);
    });
    connect(clear, &QPushButton::clicked, m_model, &TrafficModel::clear);
    connect(errorsOnly, &QPushButton::toggled, m_model, &TrafficModel::setErrorsOnly);
    connect(save, &QPushButton::clicked, this, &TrafficWindow::saveAsked);

    // Following is the user's choice: scrolling up leaves it, scrolling back to the bottom
    // takes it up again. The view lays rows out after the batch, so the scroll range grows
    // later than the rows: a following view goes to the bottom whenever it grows.
    QScrollBar* bar = m_view->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // Reaching the maximum by hand resumes following. Scrolling up by hand stops it.
        if (!m_ownScroll) m_following = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // The range grows only after the view lays out new rows, so a following view moves again
        // once it does.
        if (m_following) scrollTo(maximum);
    });
    // Starts each batch with no head rows counted.
    connect(m_model, &TrafficModel::batchStarting, this, [this] { m_headRowsGone = 0; });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // Only removals that start at row 0 shift the visible rows. Removing rows 0 to 9
                // adds 10, because `last` is inclusive.
                if (first == 0) m_headRowsGone += last + 1;
            });
    connect(m_model, &TrafficModel::batchAppended, this, &TrafficWindow::afterBatch);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // A reset returns the view to following the newest row.
        m_following = true;
        scrollTo(m_view->verticalScrollBar()->maximum());
    });
    connect(m_model, &TrafficModel::countsChanged, this, &TrafficWindow::updateCounts);
    // Fills the label before the model's first signal.
    updateCounts();
}

void TrafficWindow::scrollTo(int value) {
    // setValue emits valueChanged at once, so the flag is still set when the handler checks it.
    m_ownScroll = true;
    m_view->verticalScrollBar()->setValue(value);
    m_ownScroll = false;
}

void TrafficWindow::afterBatch() {
    QScrollBar* bar = m_view->verticalScrollBar();
    // With per-item scrolling the value counts rows. A reader at 500 whose batch removed 10 head
    // rows is moved to 490, so the same rows stay in view.
    if (m_following) {
        // scrollToBottom() lays the new rows out first, so the range is up to date.
        m_ownScroll = true;
        m_view->scrollToBottom();
        m_ownScroll = false;
    } else if (m_headRowsGone > 0) {
        // Rows left at the top: keep the rows the user is reading in place.
        scrollTo(bar->value() - m_headRowsGone);
    }
    // A batch that removed nothing at the top leaves the next batch starting from zero as well.
    m_headRowsGone = 0;
}

QString TrafficWindow::countText() const {
    // In errors-only mode the row count is the number of errors shown, set against all recorded
    // entries.
    QString text = m_model->isErrorsOnly()
                       ? QStringLiteral("错误 %1 条 / 共 %2 条")
                             .arg(m_model->rowCount())
                             .arg(m_model->recordedCount())
                       : QStringLiteral("共 %1 条").arg(m_model->recordedCount());
    // Queued entries are mentioned only while paused and only when there are some.
    if (m_model->isPaused() && m_model->queuedCount() > 0)
        text += QStringLiteral("，暂停中另有 %1 条").arg(m_model->queuedCount());
    if (m_model->droppedCount() > 0)
        text += QStringLiteral("，已丢弃最早的 %1 条").arg(m_model->droppedCount());
    return text;
}

void TrafficWindow::updateCounts() { m_countLabel->setText(countText()); }

bool TrafficWindow::saveTo(const QString& path, TrafficModel::Format format, QString* reason) {
    return m_model->save(path, format, reason);
}

void TrafficWindow::saveAsked() {
    TrafficModel::Format format = TrafficModel::Format::Csv;
    const QString path = m_askSavePath(this, &format);
    // Cancelling shows no warning.
    if (path.isEmpty()) return;
    QString reason;
    // The model fills `reason`, and it is shown inside the failure message.
    if (!saveTo(path, format, &reason))
        m_showWarning(this, QStringLiteral("保存失败：%1").arg(reason));
}
