/*
 * Turns a failed module's recorded reason text into reason kinds and totals those kinds across the
 * day. reasonKinds splits one text into deduplicated kinds. foldReasons feeds each exact text's
 * module count into every kind that text yields.
 */
#include "yield_page/day_figures.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>

namespace yield_page {

QStringList reasonKinds(const QString& reason) {
    // "通道7 超差 +3.2；通道3 波动 1.6 > 1.0" as the judgement writes it.
    static const QRegularExpression channelPart(QStringLiteral("^通道\\d+\\s+(\\S+)"));
    QStringList kinds;
    // Parts are split on the full-width semicolon the judgement writes; an ordinary semicolon
    // would leave the whole text as one part.
    for (const QString& raw : reason.split(QStringLiteral("；"), Qt::SkipEmptyParts)) {
        const QString part = raw.trimmed();
        if (part.isEmpty()) continue;
        const auto match = channelPart.match(part);
        // A channel part counts under the word after its channel number, so "通道7 超差 +3.2" and "通道3
        // 超差 …" both give "超差". Any other part, such as a failed step, is its own kind.
        const QString kind = match.hasMatch() ? match.captured(1) : part;
        // Keeps first-seen order and drops repeats, so a module with three out-of-range channels
        // adds to that kind once.
        if (!kinds.contains(kind)) kinds << kind;
    }
    // An empty or blank reason still yields one kind, so every failed module is counted somewhere.
    if (kinds.isEmpty()) kinds << QStringLiteral("（未注明原因）");
    return kinds;
}

std::vector<ReasonCount> foldReasons(const std::vector<ReasonCount>& exactReasons) {
    // The std::map orders kinds by name; the stable sort below then keeps that name order among
    // equal counts.
    std::map<QString, int> counts;
    for (const ReasonCount& exact : exactReasons)
        for (const QString& kind : reasonKinds(exact.reason)) counts[kind] += exact.count;
    std::vector<ReasonCount> folded;
    for (const auto& [reason, count] : counts) folded.push_back({reason, count});
    std::stable_sort(folded.begin(), folded.end(),
                     [](const ReasonCount& a, const ReasonCount& b) { return a.count > b.count; });
    return folded;
}

}  // namespace yield_page
