#!/usr/bin/python3
"""The built program as a Linux screen reader sees it: its AT-SPI tree on a real X display.

Usage: atspi_tree_test.py PATH/TO/tovalo
Starts the accessibility bus, runs the program in a private home in Chinese, and checks that every
control that takes the focus has a name, that the fields and combo boxes are labelled by their labels,
and that all of it follows a language switch and holds in the support dialog; the buttons are pressed
through their AT-SPI actions, as assistive technology does; the download list's rows read their state
and cause, and their retry and remove actions work through the tree. Exits 77 (skipped) without a display.
"""
import os
import subprocess
import sys
import tempfile
import time

SKIP = 77
failures = []
passes = []


def check(condition, message):
    print(("ok    " if condition else "FAIL  ") + message)
    (passes if condition else failures).append(message)


def wait_for(predicate, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def labels_of(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def focusable(root):
    return [a for a in walk(root) if showing(a) and a.getState().contains(pyatspi.STATE_FOCUSABLE)]


def find(root, role, name):
    for acc in walk(root):
        if showing(acc) and acc.getRoleName() == role and acc.name == name:
            return acc
    return None


def press(root, name):
    button = wait_for(lambda: find(root, "push button", name))
    check(button is not None, f"button {name!r} is in the tree")
    if button is not None:
        button.queryAction().doAction(0)


def check_window(app, zh):
    frame = wait_for(lambda: find(app, "frame", "拓瓦洛 Pro" if zh else "Tovalo Pro"))
    check(frame is not None, "the window is named by the product name")
    if frame is None:
        return
    controls = focusable(frame)
    check(len(controls) >= 14, f"{len(controls)} focusable controls")
    for acc in controls:
        check(acc.name.strip() != "", f"{acc.getRoleName()} {acc.name!r} has a name")
    expected = {
        ("text", "视频链接" if zh else "Video links"): "视频链接" if zh else "Video links",
        ("text", "保存位置" if zh else "Save to"): "保存位置" if zh else "Save to",
        ("combo box", "最佳画质" if zh else "Best quality"): "视频清晰度" if zh else "Video quality",
        ("combo box", "不使用" if zh else "None"):
            "登录信息（失败时自动匿名重试）" if zh else "Browser login (anonymous retry on failure)",
    }
    for (role, name), label in expected.items():
        acc = find(frame, role, name)
        check(acc is not None and labels_of(acc) == [label], f"{role} {name!r} is labelled by {label!r}")
    # The list and, one tab away, the raw log under Details.
    check(find(frame, "page tab", "下载列表" if zh else "Downloads") is not None, "the list's tab is in the tree")
    check(find(frame, "page tab", "详细记录" if zh else "Details") is not None, "the Details tab is in the tree")


def rows_of(frame):
    return wait_for(lambda: next((a for a in walk(frame) if a.getRoleName() == "list"
                                  and a.name == "下载列表" and a.childCount > 0), None), 30)


def actions_of(acc):
    action = acc.queryAction()
    return {action.getName(i): i for i in range(action.nActions)}


def check_rows(app):
    """Rows added through the tree itself: a line that is no link and a link that fails (the engine
    cannot be installed here). Each row reads its state and cause; its actions work."""
    frame = find(app, "frame", "拓瓦洛 Pro")
    links = find(frame, "text", "视频链接")
    links.queryEditableText().setTextContents("这不是链接\nhttp://127.0.0.1:9/gone.mp4")
    press(app, "开始下载")
    rows = rows_of(frame)
    check(rows is not None, "the download list is in the tree with its rows")
    if rows is None:
        return
    failed = wait_for(lambda: next((rows.getChildAtIndex(i) for i in range(rows.childCount)
                                    if rows.getChildAtIndex(i).description.startswith("失败")), None), 60)
    not_link = rows.getChildAtIndex(0)
    check(not_link.name == "这不是链接" and not_link.description.startswith("不是有效链接 · "),
          f"a row reads its title, state and cause: {not_link.name!r} {not_link.description!r}")
    check(failed is not None, "the failed row reads its state")
    if failed is None:
        return
    check(len(failed.description) > len("失败 · ") + 10, f"the failed row reads its cause: {failed.description!r}")
    names = actions_of(failed)
    check({"retry", "copyLink", "remove"} <= set(names), f"the failed row's actions: {sorted(names)}")
    failed.queryAction().doAction(names["retry"])
    # The retried row runs again and, the engine still out of reach, fails again.
    check(wait_for(lambda: not failed.description.startswith("失败"), 10), "retry through the tree restarts the row")
    check(wait_for(lambda: failed.description.startswith("失败"), 60), "the retried row ends failed again")
    before = rows.childCount
    not_link.queryAction().doAction(actions_of(not_link)["remove"])
    check(wait_for(lambda: rows.childCount == before - 1, 10), "remove through the tree takes the row away")


def main():
    if not os.environ.get("DISPLAY"):
        print("no X display (run under xvfb-run)")
        return SKIP
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("no D-Bus session (run under dbus-run-session)")
        return SKIP
    program = sys.argv[1]
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", TOVALO_ENGINE_API_BASE="http://127.0.0.1:9")
    env.pop("QT_QPA_PLATFORM", None)
    subprocess.run([program, "--set-language", "zh-CN"], env=env, check=True)
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    app_process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        desktop = pyatspi.Registry.getDesktop(0)

        def our_app():
            for acc in desktop:
                if acc is not None and acc.get_process_id() == app_process.pid:
                    return acc
            return None

        app = wait_for(our_app, 20)
        check(app is not None, "the program is on the accessibility bus")
        if app is None:
            return 1
        check_window(app, zh=True)
        check_rows(app)
        press(app, "English")
        time.sleep(1)
        check_window(app, zh=False)
        press(app, "中文")
        time.sleep(1)
        check_window(app, zh=True)

        press(app, "联系客服")
        dialog = wait_for(lambda: find(app, "dialog", "联系客服"))
        check(dialog is not None, "the support dialog is in the tree")
        if dialog is not None:
            for acc in focusable(dialog):
                check(acc.name.strip() != "", f"support dialog {acc.getRoleName()} {acc.name!r} has a name")
            check(find(dialog, "text", "客服联系方式") is not None, "the support text box is named")
            check(find(dialog, "push button", "复制联系方式") is not None, "the copy button is read by its text")
    finally:
        app_process.terminate()
        try:
            app_process.wait(10)
        except subprocess.TimeoutExpired:
            app_process.kill()
        bus.terminate()
        bus.wait(10)
    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    import pyatspi  # noqa: E402  (needs the session bus, so imported after the checks above)
    sys.exit(main())
