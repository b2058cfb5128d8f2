#!/usr/bin/env python3
"""The shipped tovalo.exe as a bot worker under wine, end to end: the fake platform on 127.0.0.1, a local
clip, and the stand-in Windows engine found on PATH. The Windows user, the configuration's folder and
the download folder have Chinese names. A message with a link gets the live card, the file in the chat and the card's final
"1/1 完成"; the file lands in the folder byte for byte. Then, as the window stops it, a "stop" line on its
standard input ends the worker within 5 s while a download runs, its engine with it; the console companion
tovalo-worker.exe stops the same way on Ctrl+C; and tovalo.exe typed at a console points to the companion.

Usage: worker_test.py STAND_IN_ENGINE_DIR   (TOVALO_WINE_DLLS as windows-test.sh sets)
"""
import json
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "fakes", "fake_feishu.py")
CLIPS = os.path.join(HERE, "..", "support", "clip_server.py")
WINE = "/usr/lib/wine/wine64"
APP_ID, SECRET = "cli_a1b2c3d4e5f60718", "fake-secret"
USER = "张三"


def fail(message):
    print("worker_test: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def start_server(command):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline().split()
    if not line:
        fail("%s did not start" % command[1])
    return process, int(line[-1])


def call(port, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.read()


def wait_for(what, check, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    fail("no %s within %d s" % (what, seconds))


def engine_processes():
    """The running engine: the stand-in from the search path, or the copy installed from the package's."""
    return wine_processes("yt-dlp.exe") + wine_processes("download-engine.exe")


def wine_processes(name):
    """The Unix processes of running Windows programs whose command line names `name`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if name.encode() in f.read():
                    with open("/proc/%s/stat" % pid) as s:
                        if s.read().rsplit(")", 1)[1].split()[0] != "Z":
                            found.append(int(pid))
        except OSError:
            pass
    return found


def wait_exit(process, seconds):
    """The exit code and the seconds it took, or a failure when it runs on."""
    start = time.time()
    try:
        code = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        fail("the worker still runs %d s after the stop request" % seconds)
    return code, time.time() - start


def main():
    engine_dir = os.path.abspath(sys.argv[1])
    stage = os.environ["TOVALO_WINE_DLLS"]
    if not os.path.isfile(os.path.join(engine_dir, "yt-dlp.exe")):
        fail("no stand-in engine in " + engine_dir)
    root = tempfile.mkdtemp(prefix="tovalo-worker-")
    children = []
    prefix_env = None
    try:
        clips = os.path.join(root, "clips")
        os.makedirs(clips)
        clip = os.path.join(clips, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                        "-i", "sine", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                        "-shortest", clip], check=True)
        config_dir = os.path.join(root, "用户 张三", "配置")
        folder = os.path.join(root, "视频 下载")
        os.makedirs(config_dir)
        os.makedirs(folder)

        fake, fake_port = start_server([sys.executable, FAKE])
        children.append(fake)
        clip_server, clip_port = start_server([sys.executable, CLIPS, clips])
        children.append(clip_server)

        config = os.path.join(config_dir, "feishu.json")
        env = dict(os.environ)
        domain = "http://127.0.0.1:%d" % fake_port
        # A Windows user with a Chinese name: the settings and data folders lie under C:\users\张三.
        # A prefix of its own: a wine server already running for another user would give its profile instead.
        prefix = os.path.join(root, "prefix")
        env.update({"USER": USER, "LOGNAME": USER, "WINEPREFIX": prefix, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=", "TOVALO_FEISHU_DOMAIN": domain,
                    "TOVALO_FEISHU_ACCOUNTS_DOMAIN": domain,
                    "STAND_IN_CLIP_BASE": "http://127.0.0.1:%d/" % clip_port,
                    "WINEPATH": windows_path(engine_dir) + ";" + windows_path(stage)})
        subprocess.run([WINE, "wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        prefix_env = env
        # The secret as the settings dialog stores it: this Windows user's DPAPI blob.
        blob = subprocess.run([WINE, windows_path(os.path.join(engine_dir, "secret_blob.exe")), SECRET], env=env,
                              check=True, capture_output=True, text=True).stdout.strip()
        with open(config, "w", encoding="utf-8") as f:
            json.dump({"app_id": APP_ID, "app_secret": blob, "allowed_ids": "ou_a",
                       "download_dir": windows_path(folder), "send_files": True, "iphone_compatible": False,
                       "auto_start": True}, f, ensure_ascii=False)

        log = open(os.path.join(root, "worker.log"), "wb")
        # As the window starts it: requests on its standard input.
        worker = subprocess.Popen([WINE, windows_path(os.path.join(stage, "tovalo.exe")), "--feishu-worker",
                                   windows_path(config)], env=dict(env, TOVALO_WORKER_REQUESTS="1"),
                                  stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        children.append(worker)

        def requests():
            return json.loads(call(fake_port, "/_control/requests"))

        def worker_output():
            with open(os.path.join(root, "worker.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")

        try:
            wait_for("connection", lambda: requests()["open_sockets"] > 0, 120)
        except SystemExit:
            print(worker_output(), file=sys.stderr)
            raise

        chat = "oc_wine"
        call(fake_port, "/_control/push_message", {"chat_id": chat,
                                                    "text": "下载 https://www.youtube.com/watch?v=clip",
                                                    "sender_open_id": "ou_a"})

        def final_card():
            for shown in requests()["delivered"]:
                if shown.get("chat_id") != chat or shown.get("msg_type") != "interactive":
                    continue
                title = json.loads(shown["versions"][-1])["header"]["title"]["content"]
                if title == "1/1 完成":
                    return True
            return False

        try:
            wait_for("final card", final_card, 120)
        except SystemExit:
            print(worker_output(), file=sys.stderr)
            print(json.dumps(requests(), ensure_ascii=False)[:4000], file=sys.stderr)
            raise
        files = []
        for message in requests()["messages"]:
            body = message["body"]
            if body.get("receive_id") == chat and body.get("msg_type") == "file":
                files.append(json.loads(body["content"])["file_key"])
        if len(files) != 1:
            fail("expected one file in the chat, got %d" % len(files))
        with open(clip, "rb") as f:
            original = f.read()
        if call(fake_port, "/_control/upload?file_key=" + files[0]) != original:
            fail("the file in the chat differs from the clip")
        # The name the engine made from the app's output template, in the folder of the configuration.
        saved = "clip [clip].mp4"
        if os.listdir(folder) != [saved]:
            fail("expected only %r in the folder, found %s" % (saved, os.listdir(folder)))
        with open(os.path.join(folder, saved), "rb") as f:
            if f.read() != original:
                fail("the saved file differs from the clip")
        # Its own data went under the user's folder, not under a "??" that the code page made of the name.
        local = os.path.join(prefix, "drive_c", "users", USER, "AppData", "Local")
        if not os.path.isdir(os.path.join(local, "TovaloPro")):
            fail("no TovaloPro folder in %s: %s" % (local, os.listdir(local)))
        # A download that stays in progress (the clip trickles out), then the window's stop request.
        shutil.copy(clip, os.path.join(clips, "long.mp4"))
        stop_chat = "oc_stop"
        call(fake_port, "/_control/push_message", {"chat_id": stop_chat,
                                                    "text": "https://www.youtube.com/watch?v=slow/long",
                                                    "sender_open_id": "ou_a"})
        wait_for("a download in progress",
                 lambda: any(name.endswith(".part") for name in os.listdir(folder)) and engine_processes(),
                 120)
        worker.stdin.write(b"stop\n")
        worker.stdin.flush()
        try:
            code, took = wait_exit(worker, 5)
        except SystemExit:
            print(worker_output()[-3000:], file=sys.stderr)
            raise
        print("worker_test: stopped on request in %.1f s with status %d" % (took, code))
        if code != 0:
            fail("the stopped worker ended with status %d:\n%s" % (code, worker_output()))
        if "status: stopped" not in worker_output():
            fail("the worker did not say it stopped:\n" + worker_output())
        wait_for("the engine's end", lambda: not engine_processes(), 5)
        # Its card tells how the link ended and offers no cancel any more.
        cards = [shown for shown in requests()["delivered"] if shown.get("chat_id") == stop_chat]
        if not cards:
            fail("no card in the stopped chat")
        last = json.loads(cards[-1]["versions"][-1])
        buttons = [e for e in last["elements"] if e.get("tag") == "action"]
        if buttons or "已停止" not in last["header"]["title"]["content"]:
            fail("the stopped download's card was left as it was: " + json.dumps(last, ensure_ascii=False))
        if any("iphone-temp" in name for name in os.listdir(folder)):
            fail("a temporary was left: %s" % os.listdir(folder))

        # The console companion, run by hand: Ctrl+C (SIGINT to the wine process) stops it the same way.
        # The shipped copy when the package has it, else the build's (its DLLs are the package's).
        companion_exe = os.path.join(stage, "tovalo-worker.exe")
        if not os.path.isfile(companion_exe):
            companion_exe = os.path.join(engine_dir, "..", "..", "..", "bin", "tovalo-worker.exe")
        if not os.path.isfile(companion_exe):
            fail("no tovalo-worker.exe in %s or the build's bin/" % stage)
        companion_log = os.path.join(root, "companion.log")
        with open(companion_log, "wb") as out:
            companion = subprocess.Popen([WINE, windows_path(companion_exe),
                                          "--feishu-worker", windows_path(config)], env=env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        children.append(companion)

        def companion_output():
            with open(companion_log, "rb") as f:
                return f.read().decode("utf-8", "replace")

        try:
            wait_for("the companion's connection", lambda: "status: connected" in companion_output(), 120)
        except SystemExit:
            print(companion_output(), file=sys.stderr)
            raise
        companion.send_signal(signal.SIGINT)
        code, took = wait_exit(companion, 5)
        print("worker_test: the companion stopped on Ctrl+C in %.1f s with status %d" % (took, code))
        if code != 0 or "status: stopped" not in companion_output():
            fail("the companion did not stop cleanly (status %d):\n%s" % (code, companion_output()))

        # tovalo.exe in worker mode typed at a console (cmd's): it says to use the companion and fails.
        typed = subprocess.run([WINE, "cmd", "/c", windows_path(os.path.join(stage, "tovalo.exe")), "--feishu-worker",
                                windows_path(config)], env=env, capture_output=True, timeout=60)
        said = (typed.stdout + typed.stderr).decode("utf-8", "replace")
        print("worker_test: tovalo.exe at a console: status %d, %r" % (typed.returncode, said.strip()[:200]))
        if typed.returncode == 0 or "tovalo-worker.exe" not in said:
            fail("tovalo.exe at a console ran as a worker (status %d): %s" % (typed.returncode, said))
        print("worker_test: passed")
    finally:
        for child in reversed(children):
            child.kill()
            child.wait()
        if prefix_env:  # the prefix's own wine server goes too
            for flag in ("-k", "-w"):
                subprocess.run(["/usr/lib/wine/wineserver", flag], env=prefix_env, check=False)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
