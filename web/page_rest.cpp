// Freezing and discarding the pages of a hidden window, and bringing them back.
#include "web/page_rest.h"

#include "web/content_browser.h"

#include <QEvent>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The engine frees a discarded page's objects on its own time; the heap is handed back after this.
constexpr std::chrono::milliseconds kTrimDelay { 2000 };

// True when a form field of the page or of its frames differs from what the page gave it: the
// customer typed or chose something a reload would lose. Runs in the application's own script
// world, which runs also where the page's scripts are off.
const QString kTypedIntoScript = QStringLiteral(R"((function () {
    function typed(doc) {
        for (const e of doc.querySelectorAll('input, textarea, select')) {
            if (e.tagName === 'SELECT') {
                for (const o of e.options)
                    if (o.selected !== o.defaultSelected) return true;
            } else if (e.type === 'checkbox' || e.type === 'radio') {
                if (e.checked !== e.defaultChecked) return true;
            } else if (e.value !== e.defaultValue) {
                return true;
            }
        }
        for (const f of doc.querySelectorAll('iframe, frame')) {
            try {
                if (f.contentDocument && typed(f.contentDocument)) return true;
            } catch (e) {
            }
        }
        return false;
    }
    return typed(document);
})())");

void giveHeapBack()
{
#ifdef __GLIBC__
    // Freed memory stays with the process until the allocator is asked to return it.
    malloc_trim(0);
#endif
}

} // namespace

TPageRest::TPageRest(const QList<QWebEngineView *> &views, QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("pageRest"));
    for (QWebEngineView *view : views) {
        m_views << view;
        view->installEventFilter(this);
    }
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(kAnswerTimeout);
    connect(&m_answerTimer, &QTimer::timeout, this, &TPageRest::answersOver);
    m_discardTimer.setSingleShot(true);
    m_discardTimer.setInterval(kDiscardDelay);
    connect(&m_discardTimer, &QTimer::timeout, this, &TPageRest::discard);
}

QWebEnginePage *TPageRest::pageOf(QWebEngineView *view)
{
    if (!view)
        return nullptr;
    if (auto *browser = qobject_cast<TContentBrowser *>(view))
        return browser->hasContentPage() ? browser->contentPage() : nullptr;
    return view->page();
}

void TPageRest::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled) {
        m_answerTimer.stop();
        m_discardTimer.stop();
    }
}

void TPageRest::windowHidden()
{
    m_hidden = true;
    ++m_rest;
    if (!m_enabled)
        return;
    // The window's hide reaches its views after the window itself: a visible page cannot rest.
    QMetaObject::invokeMethod(this, &TPageRest::freeze, Qt::QueuedConnection);
}

void TPageRest::windowShown()
{
    m_hidden = false;
    ++m_rest;
    m_answerTimer.stop();
    m_discardTimer.stop();
    m_unanswered.clear();
    m_typedInto.clear();
    // Frozen pages keep what they show and cost nothing to wake; a page told to load must run.
    for (const QPointer<QWebEngineView> &view : std::as_const(m_views)) {
        QWebEnginePage *page = pageOf(view);
        if (page && page->lifecycleState() == QWebEnginePage::LifecycleState::Frozen)
            page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    }
}

// Each page is asked first whether it holds typed input (a frozen page runs no script), then
// frozen; a page that has not answered when the time is up is frozen without its answer.
void TPageRest::freeze()
{
    if (!m_hidden || !m_enabled)
        return;
    const quint64 rest = m_rest;
    m_typedInto.clear();
    m_unanswered.clear();
    for (const QPointer<QWebEngineView> &view : std::as_const(m_views)) {
        QWebEnginePage *page = pageOf(view);
        // A page that never loaded anything has no engine side to rest.
        if (!page || page->isVisible() || page->requestedUrl().isEmpty()
            || page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
            continue;
        m_unanswered << page;
        // The engine calls back also when the page goes before it answered, without a result, and
        // then perhaps after this object has gone: no answer, as from a page that never says.
        page->runJavaScript(
            kTypedIntoScript, QWebEngineScript::ApplicationWorld,
            [self = QPointer<TPageRest>(this), rest, page = QPointer<QWebEnginePage>(page)](const QVariant &typed) {
                if (self && rest == self->m_rest && page && typed.isValid())
                    self->answered(page, typed.toBool());
            });
    }
    if (m_unanswered.isEmpty())
        m_discardTimer.start();
    else
        m_answerTimer.start();
}

void TPageRest::answered(QWebEnginePage *page, bool typed)
{
    // A late answer still keeps typed input from being discarded, if the page is not gone yet.
    if (typed)
        m_typedInto << page;
    if (!m_unanswered.removeOne(page))
        return;
    if (!page->isVisible() && page->lifecycleState() == QWebEnginePage::LifecycleState::Active)
        page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    m_unanswered.removeAll(nullptr);
    if (m_unanswered.isEmpty()) {
        m_answerTimer.stop();
        m_discardTimer.start();
    }
}

void TPageRest::answersOver()
{
    if (!m_hidden || !m_enabled)
        return;
    for (const QPointer<QWebEnginePage> &page : std::exchange(m_unanswered, {})) {
        if (page && !page->isVisible() && page->lifecycleState() == QWebEnginePage::LifecycleState::Active)
            page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    }
    m_discardTimer.start();
}

void TPageRest::discard()
{
    if (!m_hidden || !m_enabled)
        return;
    bool any = false;
    for (const QPointer<QWebEngineView> &view : std::as_const(m_views)) {
        QWebEnginePage *page = pageOf(view);
        if (!page || page->isVisible() || page->lifecycleState() != QWebEnginePage::LifecycleState::Frozen)
            continue;
        // What the customer typed would be lost with a reload; the engine may know more reasons.
        if (m_typedInto.contains(page) || page->recommendedState() == QWebEnginePage::LifecycleState::Frozen)
            continue;
        page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
        any = true;
    }
    if (any)
        QTimer::singleShot(kTrimDelay, this, &giveHeapBack);
    emit discarded();
}

bool TPageRest::eventFilter(QObject *watched, QEvent *event)
{
    // A page shown again runs again; a discarded one reloads its address.
    if (event->type() == QEvent::Show) {
        QWebEnginePage *page = pageOf(qobject_cast<QWebEngineView *>(watched));
        if (page && page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
            page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    }
    return QObject::eventFilter(watched, event);
}
