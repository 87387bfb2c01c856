// The machine file's problems on screen: one box of the platform's, before the program's own,
// that no window owns, shown by the loader through the window system on the Qt front end.
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/loader/boot.h"
#include "platform/machine/layout.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <sstream>
#include <vector>

namespace {

namespace win = platform::win;
namespace machine = platform::machine;

TEST(QtMachineProblems, OneBoxOwnedByNoWindowWithTheProblemsInFileOrder) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        GTEST_SKIP() << "no Qt application with widgets";
    platform::dos::VirtualClock clock;
    platform::frontend::QtFrontEnd front(clock);
    win::UserScope user(front, clock);
    // Line 3's driver is found not to open only after line 4 has been read.
    std::istringstream file("[drivers]\n60=sim\n61=linux no-such-if0\n62=lnux eth0\n"
                            "63=sim jumbo=1\n");
    machine::Problems problems;
    const machine::Layout layout = machine::read_layout(file, "machine.ini", problems, {});
    machine::MachineSetup setup(clock, layout, problems);
    ASSERT_EQ(problems.count(), 3u);

    QObject context;
    bool looked = false;
    QTimer::singleShot(0, &context, [&] {
        const std::vector<platform::frontend::BoxView> boxes = win::open_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, 0);
        QMessageBox *box = front.box_widget(boxes[0].box);
        ASSERT_NE(box, nullptr);
        looked = true;
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(box->windowTitle(), "Trafgram machine");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        const QStringList lines = box->text().split('\n');
        ASSERT_EQ(lines.size(), 3) << box->text().toStdString();
        EXPECT_TRUE(lines[0].startsWith("machine.ini:3: interface \"no-such-if0\""));
        EXPECT_TRUE(lines[1].startsWith("machine.ini:4: unknown driver kind \"lnux\""));
        EXPECT_TRUE(lines[2].startsWith("machine.ini:5: unknown counter \"jumbo\""));
        QTest::keyClick(box, Qt::Key_Return); // as a user answers it
    });
    // Should the box not come or not go, the loop ends all the same.
    QTimer::singleShot(5000, &context, [] { PostQuitMessage(0); });
    platform::loader::show_machine_problems(problems);
    EXPECT_TRUE(looked);
    EXPECT_TRUE(win::open_boxes().empty());

    // No problems, no box.
    platform::loader::show_machine_problems(machine::Problems{});
    EXPECT_TRUE(win::open_boxes().empty());
}

} // namespace
