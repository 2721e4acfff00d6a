#pragma once

#include <QDir>
#include <QFile>
#include <QList>

// A process and every process below it, read from /proc: QtWebEngine draws and runs scripts in
// helper processes, so what the manager costs is the sum over its tree.
namespace ProcessTree {

// `pid` and its descendants.
inline QList<qint64> of(qint64 pid) {
    QList<qint64> tree{pid};
    QList<QPair<qint64, qint64>> parents; // (pid, parent)
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 child = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (close > 0 && fields.size() > 1)
            parents.append({child, fields.at(1).toLongLong()});
    }
    for (int i = 0; i < tree.size(); ++i)
        for (const auto &p : parents)
            if (p.second == tree.at(i) && !tree.contains(p.first))
                tree.append(p.first);
    return tree;
}

// CPU time of every thread of the process, in seconds, at nanosecond resolution (the first
// field of each thread's schedstat); clock ticks would be too coarse for a mostly idle process.
inline double cpuSecondsOfProcess(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double ns = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            ns += stat.readAll().split(' ').constFirst().toDouble();
    }
    return ns / 1e9;
}

inline double cpuSeconds(qint64 pid) {
    double sum = 0;
    for (const qint64 p : of(pid))
        sum += cpuSecondsOfProcess(p);
    return sum;
}

// Proportional set size of the whole tree in KiB: pages shared between the processes (and with
// other programs) counted once in all, unlike the sum of their resident sizes.
inline double pssKiB(qint64 pid) {
    double sum = 0;
    for (const qint64 p : of(pid)) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(p));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : rollup.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                sum += line.mid(4).trimmed().split(' ').constFirst().toDouble();
    }
    return sum;
}

} // namespace ProcessTree
