// The start-up probes' signal: READY on standard output once the event loop first goes idle.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

// Call from within the running event loop; the program quits after a short settle time.
inline void printReadyWhenIdle()
{
    auto *dispatcher = QAbstractEventDispatcher::instance();
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [conn] {
        QObject::disconnect(*conn);
        std::printf("READY\n");
        std::fflush(stdout);
        QTimer::singleShot(1500, [] { QCoreApplication::exit(0); });
    });
}
