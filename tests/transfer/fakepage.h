#pragma once
// A transfer page without a window: records what the transfer shows, and
// lets a test tick the boxes and choose the capacity. The capture file and
// the journal are the transfer's own, written by the real code.

#include "transfer/transferpage.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

class FakePage : public orv::TransferPage {
public:
    void writePane(const QByteArray &bytes) override
    {
        pane += bytes;
        writes << bytes;
    }
    void clearPane() override { ++clears; }
    void setGauge(int percent) override { gauge << percent; }
    int capacityIndex() const override { return capacity; }
    bool fillFromFile() const override { return fromFile; }
    void untickFillFromFile() override { fromFile = false; }
    bool saveToFile() const override { return toFile; }
    void setCaption(const QString &text) override { caption = text; }
    void showMessage(const QString &text, orv::Failure) override { messages << text; }
    void showError(const QString &message, orv::Failure) override { errors << message; }
    void halted(bool canContinue) override
    {
        ++halts;
        haltedForGood = !canContinue;
    }

    // What the page was given.
    QByteArray pane;
    QList<QByteArray> writes;
    int clears = 0;
    QList<int> gauge;
    QString caption;
    QStringList messages;
    QStringList errors;
    int halts = 0;
    bool haltedForGood = false;

    // What the user has chosen.
    int capacity = 0;
    bool fromFile = false;
    bool toFile = false;
};
