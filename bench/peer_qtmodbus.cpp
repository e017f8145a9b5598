// peer-qtmodbus: Qt's own MODBUS RTU master, for comparison with the tool's poll cycle. Reads 14
// holding registers from address 0 of station 1, each request sent as soon as the previous
// reply finished, for SECONDS after a warm-up of WARMUP seconds; no retries, 2 s time-out.
// Everything else (the inter-frame delay in particular) stays at Qt's defaults.
//
//   peer-qtmodbus DEVICE BAUD [SECONDS, 10] [WARMUP, 2]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QModbusDataUnit>
#include <QModbusReply>
#include <QModbusRtuSerialClient>
#include <QSerialPort>
#include <QTimer>
#include <QVariant>
#include <cstdio>
#include <functional>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: peer-qtmodbus DEVICE BAUD [SECONDS] [WARMUP]\n");
        return 2;
    }
    const double seconds = args.size() > 3 ? args[3].toDouble() : 10;
    const double warmup = args.size() > 4 ? args[4].toDouble() : 2;

    QModbusRtuSerialClient client;
    client.setConnectionParameter(QModbusDevice::SerialPortNameParameter, args[1]);
    client.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, args[2].toInt());
    client.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    client.setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
    client.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    client.setTimeout(2000);
    client.setNumberOfRetries(0);

    long polls = 0, answered = 0, failed = 0;
    bool measuring = false, ending = false;
    QElapsedTimer window;

    // Polls and their fates are counted from the first request sent after the warm-up to the
    // first reply finished after the measuring time, so no request is left half counted.
    std::function<void()> poll = [&] {
        if (ending) {
            std::printf("polls=%ld answered=%ld failed=%ld polls_per_s=%.2f\n", polls, answered,
                        failed, polls / (window.nsecsElapsed() / 1e9));
            std::fflush(stdout);
            app.quit();
            return;
        }
        if (!measuring && window.isValid()) {
            measuring = true;
            polls = answered = failed = 0;
            window.restart();
            QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] { ending = true; });
        }
        ++polls;
        QModbusReply* reply =
            client.sendReadRequest(QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 0, 14), 1);
        if (reply == nullptr) {
            std::fprintf(stderr, "peer-qtmodbus: %s\n", qPrintable(client.errorString()));
            app.exit(1);
            return;
        }
        auto settle = [&, reply] {
            if (reply->error() == QModbusDevice::NoError && reply->result().valueCount() == 14)
                ++answered;
            else
                ++failed;
            reply->deleteLater();
            poll();
        };
        if (reply->isFinished())
            settle();
        else
            QObject::connect(reply, &QModbusReply::finished, &app, settle);
    };

    QObject::connect(&client, &QModbusDevice::stateChanged, &app, [&](QModbusDevice::State s) {
        if (s != QModbusDevice::ConnectedState) return;
        // The warm-up ends here; the next request sent starts the measuring window.
        QTimer::singleShot(static_cast<int>(warmup * 1000), &app, [&] { window.start(); });
        poll();
    });
    if (!client.connectDevice()) {
        std::fprintf(stderr, "peer-qtmodbus: %s: %s\n", qPrintable(args[1]),
                     qPrintable(client.errorString()));
        return 1;
    }
    return app.exec();
}
