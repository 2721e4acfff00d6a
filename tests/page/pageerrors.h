#ifndef PAGEERRORS_H
#define PAGEERRORS_H

#include "pagehost.h"

#include <QString>

// Script errors of a page under test, recorded from its first line on: the hook runs at the
// start of each document, before the page's own scripts.
inline void recordPageErrors(PageHost *host) {
    host->addStartScript(
        QStringLiteral("window.__errors = []; window.addEventListener('error', function (e) { "
                       "window.__errors.push(e.message + ' at ' + e.filename + ':' + e.lineno); });"));
}

// Evaluates to the errors recorded so far, joined; empty when there were none.
inline QString pageErrorsExpression() {
    return QStringLiteral(
        "Array.isArray(window.__errors) ? window.__errors.join(' | ') : 'the error hook is missing'");
}

#endif
