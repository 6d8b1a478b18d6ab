#include "FeedbackView.h"

#include "FeedbackViewApi.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <util/base.h>

// Qt's global share context: private API of Qt Gui, exported by libQt6Gui
// (Qt WebEngine reaches it the same way).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace webview {

namespace {

constexpr char kModuleName[] = "feedback-view";

QString g_moduleFile;                      // SetModuleFile's; -- GUI thread only
QOpenGLContext* g_shareContext = nullptr;  // the one made here; -- GUI thread only

void DropShareContext()
{
    if (qt_gl_global_share_context() == g_shareContext)
        qt_gl_set_global_share_context(nullptr);
    delete g_shareContext;
    g_shareContext = nullptr;
}

// Qt WebEngine draws through Qt's global share OpenGL context, which Qt
// makes at start only when Qt::AA_ShareOpenGLContexts is set before the
// application object; loaded later, WebEngine finds none (and warns). Made
// at start, it would map the graphics driver before the login dialog. So it
// is made here, once, before the module loads, as WebEngine would have made
// it itself; it goes before the application object does (a post routine,
// registered before WebEngine's own, runs after them). The attribute is set
// too: without it the window that holds the view is never drawn (Qt's
// widgets compose such a window through OpenGL only when the attribute is
// set). Set after the application object, Qt warns that it comes late; the
// context it stands for is the one made here, so that one warning is kept
// out of the log.
QtMessageHandler g_passOn = nullptr;

void DropLateAttributeWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("AA_ShareOpenGLContexts")))
        return;
    if (g_passOn)
        g_passOn(type, context, message);
}

void SetShareAttribute()
{
    g_passOn = qInstallMessageHandler(DropLateAttributeWarning);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(g_passOn);
    g_passOn = nullptr;
}

void MakeShareContext()
{
    if (qt_gl_global_share_context())
        return;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        blog(LOG_WARNING, "The feedback page's browser gets no shared OpenGL context");
        delete context;
        return;
    }
    g_shareContext = context;
    qt_gl_set_global_share_context(context);
    SetShareAttribute();
    qAddPostRoutine(DropShareContext);
}

void TellNotLoaded(const QString& reason)
{
    blog(LOG_WARNING, "The feedback page's browser did not load (%s)", reason.toUtf8().constData());
}

}  // namespace

QString ModuleFile()
{
    if (!g_moduleFile.isEmpty())
        return g_moduleFile;
    const QString folder = QCoreApplication::applicationDirPath() + "/../plugins/" + kModuleName;
    return QFileInfo(folder + "/bin/64bit/" + kModuleName + ".so").absoluteFilePath();
}

void SetModuleFile(const QString& file)
{
    g_moduleFile = file;
}

QWidget* CreateFeedbackView(QWidget* parent, const QString& url, const QString& language)
{
    const QString file = ModuleFile();
    if (!QFileInfo(file).isFile()) {
        TellNotLoaded("no file " + file);
        return nullptr;
    }
    MakeShareContext();
    // Loaded for good: WebEngine cannot be unloaded. A module loaded before
    // is only found again.
    QLibrary library(file);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        TellNotLoaded(library.errorString());
        return nullptr;
    }
    auto* create = reinterpret_cast<FeedbackViewCreate*>(library.resolve(kFeedbackViewCreateSymbol));
    if (!create) {
        TellNotLoaded(library.errorString());
        return nullptr;
    }
    QWidget* view = create(parent, url.toUtf8().constData(), language.toUtf8().constData());
    if (!view)
        TellNotLoaded(file + " made no view");
    return view;
}

}  // namespace webview
