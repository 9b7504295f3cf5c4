// The carrier to the UI thread at shutdown: the context object is deleted after stop() while worker
// threads still answer page calls, so nothing they ask may touch it.
#include <gtest/gtest.h>

#include <QObject>

#include <cstring>
#include <new>
#include <thread>

#include "desktop/qt/ui_thread.h"

namespace velorin::desktop::qt {
namespace {

TEST(UiThread, WorkersNeverTouchTheContextOnceStopped) {
  // The context lives in storage of our own, so its bytes can be spoiled after it is destroyed, as a
  // reused heap block would be.
  alignas(QObject) unsigned char storage[sizeof(QObject)];
  auto* context = new (storage) QObject();
  UiThread ui(context);
  bool ran_inline = false;
  EXPECT_TRUE(ui.on_ui_thread());
  EXPECT_TRUE(ui.call([&] { ran_inline = true; }));
  EXPECT_TRUE(ran_inline);

  ui.stop();
  context->~QObject();
  std::memset(storage, 0xA5, sizeof storage);

  bool on_ui = true, called = true, ran = false;
  std::thread worker([&] {
    on_ui = ui.on_ui_thread();
    called = ui.call([&] { ran = true; });
    ui.post([&] { ran = true; });
  });
  worker.join();
  EXPECT_FALSE(on_ui);
  EXPECT_FALSE(called);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velorin::desktop::qt
