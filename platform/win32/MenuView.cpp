// Popup menus on the desktop: a QMenu built from the model's items, opened modally.
#include <QAction>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <mutex>

#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "platform/win32/DesktopQt.h"

namespace win32::view {
namespace {

std::mutex gShownLock;
bool gShown = false;                     // --- protected by gShownLock
RECT gShownFrame{};                      // --- protected by gShownLock
std::vector<ShownMenuItem> gShownItems;  // --- protected by gShownLock

MenuTaker gTaker;           // main thread
QElapsedTimer gTakerSince;  // main thread
int gTakerWithinMs = 0;     // main thread
int gPanelClicks = 0;  // main thread: right clicks posted for a panel whose menu has not opened

RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

void Build(QMenu* menu, const std::vector<detail::MenuNode>& items) {
  for (const detail::MenuNode& n : items) {
    if (n.flags & MF_SEPARATOR) {
      menu->addSeparator();
      continue;
    }
    // Menu texts mark their access key with '&' and give a literal one as "&&", as
    // Qt's do.
    const QString text = QString::fromStdString(AnsiToUtf8(n.text));
    QAction* action = nullptr;
    if (n.flags & MF_POPUP) {
      QMenu* sub = menu->addMenu(text);
      Build(sub, n.submenu);
      action = sub->menuAction();
    } else {
      action = menu->addAction(text);
      action->setData(QVariant::fromValue<qulonglong>(n.id));
    }
    action->setEnabled(!(n.flags & (MF_GRAYED | MF_DISABLED)));
    if (n.flags & MF_CHECKED) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (n.flags & MF_DEFAULT) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
    }
  }
}

// Notes where the menu and its items are once it is on the screen.
class ShowWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* menu = static_cast<QMenu*>(watched);
    RECT frame = ToRect(menu->geometry());
    std::vector<ShownMenuItem> items;
    std::string text;
    for (QAction* a : menu->actions()) {
      QRect r = menu->actionGeometry(a);
      r.translate(menu->geometry().topLeft());
      items.push_back({a->isSeparator() ? 0 : UINT_PTR(a->data().toULongLong()), ToRect(r)});
      text += " " + std::to_string(items.back().id) + "@" + std::to_string(r.x()) + "," +
              std::to_string(r.y()) + "," + std::to_string(r.width()) + "x" +
              std::to_string(r.height());
    }
    TRACE_CALL("win32", "TrackPopupMenu: shown at %d,%d,%dx%d; items:%s", int(frame.left),
               int(frame.top), int(frame.right - frame.left), int(frame.bottom - frame.top),
               text.c_str());
    std::lock_guard guard(gShownLock);
    gShown = true;
    gShownFrame = frame;
    gShownItems = std::move(items);
    return false;
  }
};

}  // namespace

void TakeNextMenu(MenuTaker taker, int withinMs) {
  ++gPanelClicks;
  gTaker = std::move(taker);
  gTakerSince.start();
  gTakerWithinMs = withinMs;
}

void DropMenuTaker() { gTaker = nullptr; }

std::optional<UINT_PTR> TrackMenu(const std::vector<detail::MenuNode>& items, int x, int y,
                                  UINT flags) {
  if (gPanelClicks > 0) {
    --gPanelClicks;
    MenuTaker taker = std::move(gTaker);
    gTaker = nullptr;
    if (taker && !gTakerSince.hasExpired(gTakerWithinMs)) {
      TRACE_CALL("win32", "TrackPopupMenu: the menu goes to the panel");
      return taker(items);
    }
    // The panel had its answer meanwhile; a menu on the screen would wait for a user who
    // never asked for it, and hold the program's own loop.
    TRACE_CALL("win32", "TrackPopupMenu: the panel's menu came too late and is not shown");
    return std::nullopt;
  }
  QMenu menu;
  Build(&menu, items);
  const QSize size = menu.sizeHint();
  if (flags & TPM_RIGHTALIGN)
    x -= size.width();
  else if (flags & TPM_CENTERALIGN)
    x -= size.width() / 2;
  if (flags & TPM_BOTTOMALIGN)
    y -= size.height();
  else if (flags & TPM_VCENTERALIGN)
    y -= size.height() / 2;
  ShowWatch watch;
  menu.installEventFilter(&watch);
  QAction* chosen = menu.exec(QPoint(x, y));
  {
    std::lock_guard guard(gShownLock);
    gShown = false;
    gShownItems.clear();
  }
  if (!chosen) return std::nullopt;
  return UINT_PTR(chosen->data().toULongLong());
}

bool ShownMenu(RECT* frame, std::vector<ShownMenuItem>* items) {
  std::lock_guard guard(gShownLock);
  if (!gShown) return false;
  *frame = gShownFrame;
  *items = gShownItems;
  return true;
}

}  // namespace win32::view
