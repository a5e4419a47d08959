#!/usr/bin/env python3
"""`ambrell serve` in a real browser: Debian's headless Chromium driven by Selenium.

    serve_browser_test.py TOOL EXAMPLES_DIR SCREENSHOT_DIR

For two example scenes: the page loads and shows exactly the bytes `ambrell render --comp`
writes; moving Distance Scale shows exactly the bytes of a render of the scene with that value;
a bad value shows the scene loader's message and changes nothing; Save writes a scene that
renders the page's picture; Ctrl-C stops the server with nothing left behind. Exits 77 (a
skip) when Chromium, its driver or Selenium is missing and CI is not set.
"""
import base64
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOL, EXAMPLES, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
SKIP = 77

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
missing = [p for p in (CHROMIUM, DRIVER) if not os.path.exists(p)]
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    missing.append("python3-selenium")
if missing:
    print("the browser test needs " + ", ".join(missing) +
          " (scripts/setup.sh installs chromium, chromium-driver and python3-selenium with AMBRELL_BROWSER=1)")
    sys.exit(1 if os.environ.get("CI") else SKIP)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def render(scene, out, *extra):
    r = subprocess.run([TOOL, "render", scene, "--comp", "-o", out, *extra], capture_output=True, text=True)
    return r


def read(path):
    with open(path, "rb") as f:
        return f.read()


def absolute_footage(scene, folder):
    """The scene with its footage paths made absolute, so that it can be written elsewhere."""
    for layer in scene.get("layers", []):
        if "file" in layer and not os.path.isabs(layer["file"]):
            layer["file"] = os.path.abspath(os.path.join(folder, layer["file"]))
    return scene


def control_params(scene):
    """The params of the first non-null layer with an effect (the layer the page controls)."""
    for layer in scene["layers"]:
        if layer.get("effects") and layer.get("kind") != "null":
            return layer["effects"][0].setdefault("params", {})
    raise AssertionError("no layer with an effect")


class Served:
    def __init__(self, scene, work, *extra):
        self.scratch = os.path.join(work, "tmp")
        os.makedirs(self.scratch, exist_ok=True)
        self.save_target = os.path.join(work, "saved.json")
        env = dict(os.environ, TMPDIR=self.scratch)
        self.proc = subprocess.Popen([TOOL, "serve", scene, "--save-as", self.save_target, *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        check(line.startswith("ambrell serve: http://127.0.0.1:"), "serve prints its address: " + line.strip())
        self.url = line.split()[2]

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            out, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        check(self.proc.returncode == 0, "Ctrl-C stops the server with status 0 (status %s, %s)" %
              (self.proc.returncode, err.strip()))
        check(os.listdir(self.scratch) == [], "nothing is left in the server's temporary folder: %s" %
              os.listdir(self.scratch))


def picture_bytes(driver):
    """The bytes of the picture the page shows (its blob)."""
    data = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(document.getElementById('picture').src).then(r => r.arrayBuffer()).then(b => {
          let s = ''; const a = new Uint8Array(b);
          for (let i = 0; i < a.length; i += 8192) s += String.fromCharCode.apply(null, a.subarray(i, i + 8192));
          done(btoa(s));
        });""")
    return base64.b64decode(data)


def wait_picture(driver, generation):
    WebDriverWait(driver, 15).until(lambda d: d.execute_script(
        "const i = document.getElementById('picture');"
        "return i.dataset.ready === 'yes' && i.dataset.generation === arguments[0];", str(generation)))


def run_example(driver, name, work, value, extra=()):
    scene_path = os.path.join(EXAMPLES, name)
    served = Served(scene_path, work, *extra)
    try:
        driver.get(served.url)
        wait_picture(driver, 0)
        driver.save_screenshot(os.path.join(SHOTS, os.path.splitext(name)[0] + ".png"))
        first = os.path.join(work, "first.png")
        r = render(scene_path, first, *extra)
        check(r.returncode == 0 and picture_bytes(driver) == read(first),
              name + ": the page shows the bytes of `ambrell render --comp` (%d bytes)" % len(read(first)))

        # Distance Scale moved on its slider.
        row = driver.find_element(By.CSS_SELECTOR, '[data-name="Distance Scale"]')
        slider = row.find_element(By.CSS_SELECTOR, 'input[type=range]')
        # Dragged through two values on the way: the newest change wins.
        driver.execute_script("for (const v of arguments[1]) { arguments[0].value = v;"
                              "arguments[0].dispatchEvent(new Event('input', {bubbles: true})); }",
                              slider, ["500", "650", str(value)])
        WebDriverWait(driver, 15).until(lambda d: d.execute_script("return window.ambrellSettled()"))
        generation = driver.execute_script("return document.getElementById('picture').dataset.generation")
        with open(scene_path) as f:
            scene = absolute_footage(json.load(f), EXAMPLES)
        control_params(scene)["Distance Scale"] = value
        expected_scene = os.path.join(work, "expected.json")
        with open(expected_scene, "w") as f:
            json.dump(scene, f)
        expected = os.path.join(work, "expected.png")
        r = render(expected_scene, expected, *extra)
        moved = picture_bytes(driver)
        check(r.returncode == 0 and moved == read(expected) and moved != read(first),
              name + ": Distance Scale %s shows the bytes of `ambrell render` of the scene with that value" % value)

        # A value out of range, typed: the loader's message, and nothing changes.
        text = row.find_element(By.CSS_SELECTOR, 'input.value')
        text.send_keys(Keys.CONTROL, "a")
        text.send_keys("20000", Keys.ENTER)
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "error").text != "")
        control_params(scene)["Distance Scale"] = 20000
        bad_scene = os.path.join(work, "bad.json")
        with open(bad_scene, "w") as f:
            json.dump(scene, f)
        r = render(bad_scene, os.path.join(work, "bad.png"), *extra)
        loader = r.stderr.strip().removeprefix("ambrell render: " + bad_scene + ": ")
        shown = driver.find_element(By.ID, "error").text
        check(r.returncode != 0 and shown == scene_path + ": " + loader,
              name + ": a bad value shows the loader's message: " + shown)
        time.sleep(0.3)  # time for a wrong render to arrive, if one were asked for
        check(driver.execute_script("return document.getElementById('picture').dataset.generation") == generation and
              picture_bytes(driver) == moved and text.get_attribute("value") == str(value),
              name + ": after the bad value the picture and the field are as they were (generation %s, field %s)" %
              (generation, text.get_attribute("value")))

        # Save, and the saved scene renders the page's picture.
        driver.find_element(By.ID, "save").click()
        WebDriverWait(driver, 10).until(lambda d: "saved" in d.find_element(By.ID, "status").text)
        saved_png = os.path.join(work, "saved.png")
        r = render(served.save_target, saved_png, *extra)
        check(r.returncode == 0 and read(saved_png) == moved,
              name + ": the saved scene renders the page's picture" + (" " + r.stderr if r.returncode else ""))

        # One layer's effect output, a frame on: `ambrell render --layer NAME --frames 1-1`.
        layer = next(l["name"] for l in scene["layers"] if l.get("effects") and l.get("kind") != "null")
        Select(driver.find_element(By.ID, "layer")).select_by_value(layer)
        WebDriverWait(driver, 15).until(lambda d: d.execute_script(
            "return window.ambrellSettled() && document.getElementById('picture').dataset.layer === arguments[0]", layer))
        driver.find_element(By.ID, "next").click()
        WebDriverWait(driver, 15).until(lambda d: d.execute_script(
            "return window.ambrellSettled() && document.getElementById('picture').dataset.frame === '1'"))
        r = subprocess.run([TOOL, "render", served.save_target, "--layer", layer, "--frames", "1-1", "-o",
                            os.path.join(work, "layer-#.png"), *extra], capture_output=True, text=True)
        shown = picture_bytes(driver)
        check(r.returncode == 0 and shown == read(os.path.join(work, "layer-1.png")),
              name + ": layer \"%s\" at frame 1 shows the bytes of `ambrell render --layer`" % layer)
        check(driver.find_element(By.ID, "download").get_attribute("href") ==
              driver.find_element(By.ID, "picture").get_attribute("src"), name + ": Download PNG gives the picture shown")
        if name == "spot-grazing.json":
            requests_refused(served.url, scene_path)
    finally:
        served.stop()


def requests_refused(url, scene_path):
    """What the server refuses: too long a request, another host name, a file of its folder."""
    host, port = url.split("/")[2].split(":")

    def ask(method, path, body=None, headers=None):
        c = http.client.HTTPConnection(host, int(port), timeout=10)
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    big = json.dumps({"edit": {"layer": 0, "light": "intensity", "value": 1}, "pad": "x" * 70000})
    check(ask("POST", "/api/edit", big, {"Content-Type": "application/json"})[0] == 413,
          "a request of more than 64 KiB is refused (413)")
    check(ask("GET", "/api/scene", headers={"Host": "elsewhere.example:" + port})[0] == 403,
          "a request for another host name is refused (403)")
    check(ask("GET", "/api/scene", headers={"Origin": "http://elsewhere.example"})[0] == 403,
          "a request from another origin is refused (403)")
    check(ask("GET", "/" + os.path.basename(scene_path))[0] == 404 and ask("GET", "/../README.md")[0] in (400, 404),
          "no file of the scene's folder is served")
    second = subprocess.run([TOOL, "serve", scene_path, "--port", port], capture_output=True, text=True, timeout=10)
    check(second.returncode == 1 and "cannot listen on 127.0.0.1:" + port in second.stderr,
          "a second server on the same port is refused: " + second.stderr.strip())


def main():
    os.makedirs(SHOTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="ambrell-serve-browser-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,900",
                 "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    try:
        os.makedirs(os.path.join(work, "a"))
        os.makedirs(os.path.join(work, "b"))
        run_example(driver, "spot-grazing.json", os.path.join(work, "a"), 777)
        # Footage (saved elsewhere, its path rewritten) at half resolution.
        run_example(driver, "coloured-lights.json", os.path.join(work, "b"), 95.5, ("--resolution", "half"))
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


sys.exit(main())
