#pragma once
// One module through the production test, on the line engine: find it at station 0 on the
// bench's port, read its station and baud, give it the plan's station and baud, read them back
// at the new settings, take the samples, judge. A module that already has settings of its own
// (commissioned before) is never re-addressed unless its client said so or was asked. Every
// step says what it does; a step that fails ends the module with the reason. The engine does
// everything on the line; this only asks and listens, as a technician at the window would.
#include "common/timers.h"
#include "engine/line_event.h"
#include "engine/modbus_reply.h"
#include "engine/module_finder.h"
#include "production/module_result.h"
#include "production/test_plan.h"

#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class ModuleLine;

namespace production {

enum class Step { Search, ReadSettings, AskRetest, Write, ReadBack, Samples, Judged };

// How a module's run ended: measured (PASS or FAIL by its channels), failed at a step after the
// module was found, never found, the port unusable, cancelled, stopped before the write
// because the record gave no station, or stopped before the write because the module was
// commissioned before and no retest was allowed (the last two leave the module untouched).
enum class Ending { Measured, StepFailed, NotFound, PortFailed, Cancelled, NoStation, Commissioned };

// What the run does with a module commissioned before (it answers at a station or baud other
// than the factory's): stop before touching it, ask its client (retestAsked(), answered by
// retest() or cancel()), or test it again as told.
enum class OnCommissioned { Stop, Ask, Keep, Renew };

// Whether a module's end goes into the record and gets a report: a module that was found and
// then failed is kept as failed (a station given stays given), and so is one cancelled after
// its new settings were written; nothing is kept of a module never found, or cancelled before
// it was changed, or of a port failure on a module retested where it was (nothing changed on it
// and nothing was measured).
inline bool keptInRecord(Ending ending, const ModuleResult& result) {
    return ending == Ending::Measured || ending == Ending::StepFailed ||
           (ending == Ending::PortFailed && result.newStation > 0 && result.retest != Retest::Keep) ||
           (ending == Ending::Cancelled && result.cancelled);
}

// Gives the station for a module, from the record's counter, by calling `give` at once or later
// (the window takes it on its record thread): nullopt with a reason when there is none.
using StationGiven = std::function<void(std::optional<int> station, const QString& error)>;
using StationSource = std::function<void(const StationGiven& give)>;

class ProductionRun final : public QObject, public LineObserver {
    Q_OBJECT
public:
    // A sample read that fails is tried again this often in a row before the module fails.
    static constexpr int kSampleRetries = 3;
    // Every other step of a module is tried again as often: one bad frame fails no good module.
    static constexpr int kStepRetries = kSampleRetries;
    // A search that heard nothing, or one garbled answer, is made again before "not found".
    static constexpr int kSearches = 3;

    // The bauds a module can be given, as the window's baud list offers them.
    static const std::vector<int>& bauds();

    // Its own waits run on the line's timers, as the engine's do.
    explicit ProductionRun(ModuleLine& line, QObject* parent = nullptr);
    ~ProductionRun() override;

    // Starts one module; finished() comes exactly once, unless the run is destroyed first. A
    // caller that says nothing of commissioned modules never has one re-addressed.
    void start(const TestPlan& plan, int port, const StationSource& stations, ModuleResult header,
               OnCommissioned onCommissioned = OnCommissioned::Stop);
    // The answer to retestAsked(): Keep or Renew goes on with the module. Anything at another
    // moment (a question already answered, an earlier module's) is ignored.
    void retest(Retest how);
    // Ends the module now: nothing more is sent, finished() says Cancelled.
    void cancel();
    bool running() const { return m_running; }
    Step step() const { return m_step; }
    // The outcome of the request that failed the module's last step, when one did.
    std::optional<ReplyOutcome> failedOutcome() const { return m_failedOutcome; }

    // What went out and what came back: a write frame on the line may have moved the module; a
    // second answer from its station is another module there.
    void lineEvent(const LineEvent& event) override;

signals:
    void progress(production::Step step, const QString& text);
    // The module was commissioned before: it answers at `station` and `baud`. Nothing has been
    // written to it; the run waits for retest() or cancel().
    void retestAsked(int station, int baud);
    void finished(const production::ModuleResult& result, production::Ending ending);

private:
    void beginSearch();
    void searchEnded(const SearchResult& result);
    void readSettings();
    void settingsRead(const ModbusReply& r);
    // Found with settings of its own: stopped, asked about, or retested as the client said.
    void commissioned();
    void write();
    void stationGiven(int run, std::optional<int> station, const QString& error);
    void written(const ModbusReply& r);
    // The line (baud) and the request's station set to where the module is believed to be.
    void addressModuleAt(int station, const QString& baud);
    void readBack();
    void readBackDone(const ModbusReply& r);
    void nextSample();
    void sampleDone(const ModbusReply& r);
    void judge();
    void fail(Ending ending, const QString& reason, std::optional<ReplyOutcome> outcome = std::nullopt);
    void end(Ending ending);
    // The line calls of every step go through here: one request, its result to `then`.
    void request(void (ProductionRun::*then)(const ModbusReply&), const ModbusRequest& request);
    // The port would not serve the request (gone, closed, or the request refused).
    static bool lineFailed(const ModbusReply& r);
    // Why a request failed, in the window's words.
    static QString failure(const ModbusReply& r);

    ModuleLine& m_line;
    ModuleFinder m_finder;
    quint64 m_pending = 0;  // the request out for the current step
    std::unique_ptr<Timer> m_sampleTimer;  // stopped in its own handler: one shot
    QElapsedTimer m_sinceSample;

    TestPlan m_plan;
    StationSource m_stations;
    OnCommissioned m_onCommissioned = OnCommissioned::Stop;
    ModuleResult m_result;
    Step m_step = Step::Search;
    bool m_running = false;
    FoundModule m_found;  // where the search found the module
    std::optional<ReplyOutcome> m_failedOutcome;
    int m_port = 0;
    int m_runNumber = 0;  // a station given after its module ended is not this module's
    int m_searches = 0;
    int m_settingsTries = 0, m_settingsCheckFailures = 0;
    int m_writeTries = 0;
    int m_secondAnswers = 0;      // good answers from the module's station nobody awaited
    bool m_silentWrite = false;   // the last write got no answer: the read-back tells whether it took
    QString m_foundBaud;          // the baud the search found the module at
    int m_readBackTries = 0;
    int m_failedSamplesInRow = 0;
    int m_sampleCount = 0;  // registers each sample reads: 0 up to the highest channel
    std::vector<std::vector<double>> m_values;  // per plan channel
};

}  // namespace production
