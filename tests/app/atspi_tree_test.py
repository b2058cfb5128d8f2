#!/usr/bin/python3
"""The built program as a Linux screen reader sees it: its AT-SPI tree on a real X display.

Usage: atspi_tree_test.py PATH/TO/tovalo
Starts the accessibility bus, runs the program in a private home in Chinese, and checks that every
control that takes the focus has a name, that the fields and combo boxes are labelled by their labels,
and that all of it follows a language switch and holds in the support dialog; the buttons are pressed
through their AT-SPI actions, as assistive technology does; the download list's rows read their state
and cause, and their retry and remove actions work through the tree; with the real engine on local clips, a
saved row is opened and a trickled one paused, resumed and cancelled through its actions. Exits 77 (skipped)
without a display.
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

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


def engine_runs_for(name):
    """Live processes whose command line names `name` (the engine runs with its links on its command line)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                line = f.read().decode(errors="replace")
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        if name in line and int(entry) != os.getpid():
            found.append(entry)
    return found


def parts_in(home):
    return glob.glob(os.path.join(home, "**", "*.part"), recursive=True)


def check_transfers(app, base, home, opened_log):
    """A clip saved and opened, and a trickled one paused (its engine ended, its part kept), resumed (the
    server sees the range asked from where it stopped) and cancelled, each through the row's action."""
    frame = find(app, "frame", "拓瓦洛 Pro")
    rows = rows_of(frame)
    first = rows.childCount
    links = find(frame, "text", "视频链接")
    links.queryEditableText().setTextContents(f"{base}/quick.mp4\n{base}/slow/trickle.mp4")
    press(app, "开始下载")
    check(wait_for(lambda: rows.childCount == first + 2, 10), "the two links are two new rows")
    quick, trickle = rows.getChildAtIndex(first), rows.getChildAtIndex(first + 1)

    check(wait_for(lambda: quick.description.startswith("已保存"), 60), f"the clip is saved: {quick.description!r}")
    open_action = actions_of(quick).get("open")
    check(open_action is not None, "a saved row offers open")
    if open_action is not None:
        quick.queryAction().doAction(open_action)
        opened = wait_for(lambda: os.path.exists(opened_log) and open(opened_log).read().strip(), 10)
        path = urllib.parse.unquote(opened[len("file://"):]) if opened and opened.startswith("file://") else opened
        check(bool(path) and os.path.basename(path).startswith("quick") and os.path.isfile(path),
              f"open through the tree hands the saved file to the desktop: {opened!r}")

    def part_with_bytes():
        parts = parts_in(home)
        return len(parts) == 1 and os.path.getsize(parts[0]) > 0
    check(wait_for(lambda: trickle.description.startswith("下载中") and part_with_bytes(), 30),
          f"the trickled clip downloads into a part file: {trickle.description!r}")
    check(bool(engine_runs_for("trickle.mp4")), "its engine runs")
    trickle.queryAction().doAction(actions_of(trickle)["pause"])
    check(wait_for(lambda: trickle.description.startswith("已暂停"), 10),
          f"pause through the tree: {trickle.description!r}")
    check(wait_for(lambda: not engine_runs_for("trickle.mp4"), 10), "a paused row's engine is ended")
    kept = parts_in(home)
    check(len(kept) == 1 and os.path.getsize(kept[0]) > 0, f"its part file is kept: {kept}")
    size_at_pause = os.path.getsize(kept[0]) if len(kept) == 1 else -1

    trickle.queryAction().doAction(actions_of(trickle)["resume"])
    check(wait_for(lambda: trickle.description.startswith("下载中"), 30),
          f"resume through the tree: {trickle.description!r}")

    def resumed_range():
        with urllib.request.urlopen(f"{base}/__ranges", timeout=5) as answer:
            asked = [r["range"] for r in json.load(answer) if r["path"] == "/slow/trickle.mp4" and r["range"]]
        return asked[-1] if asked else None
    asked = wait_for(resumed_range, 20)
    check(asked == f"bytes={size_at_pause}-", f"the run goes on from the part's {size_at_pause} bytes: {asked!r}")

    trickle.queryAction().doAction(actions_of(trickle)["cancel"])
    check(wait_for(lambda: trickle.description.startswith("已取消"), 10),
          f"cancel through the tree: {trickle.description!r}")
    check(trickle.description == "已取消 · 已下载的部分已保留（trickle [trickle].mp4.part），重试会接着下载",
          f"the cancelled row names the part it keeps: {trickle.description!r}")
    check(wait_for(lambda: not engine_runs_for("trickle.mp4"), 10), "a cancelled row's engine is ended")


def make_clips(folder):
    # The trickled clip is served at about 1 KB/s: long enough to stay in progress for the whole check.
    for name, seconds in (("quick.mp4", 1), ("trickle.mp4", 10)):
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-t",
                        str(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", os.path.join(folder, name)],
                       check=True)


def main():
    if not os.environ.get("DISPLAY"):
        print("no X display (run under xvfb-run)")
        return SKIP
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("no D-Bus session (run under dbus-run-session)")
        return SKIP
    program = sys.argv[1]
    home = tempfile.mkdtemp()
    # The desktop's opener cannot run here: one on PATH writes down what it was handed.
    opener = tempfile.mkdtemp()
    opened_log = os.path.join(opener, "opened")
    with open(os.path.join(opener, "xdg-open"), "w") as script:
        script.write(f'#!/bin/sh\nprintf "%s" "$1" > "{opened_log}"\n')
    os.chmod(os.path.join(opener, "xdg-open"), 0o755)
    clips = tempfile.mkdtemp()
    make_clips(clips)
    server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "..", "support",
                                                            "clip_server.py"), clips],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    base = f"http://127.0.0.1:{server.stdout.readline().strip()}"
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               PATH=opener + os.pathsep + os.environ.get("PATH", ""),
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
        check_transfers(app, base, home, opened_log)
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
        server.kill()
        server.wait(10)
    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    import pyatspi  # noqa: E402  (needs the session bus, so imported after the checks above)
    sys.exit(main())
