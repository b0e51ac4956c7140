"""What the service's page gets from the client's web view: media of the
formats a messenger sends, voice recording after a click, Korean and emoji
glyphs, and a web process in WebKit's sandbox whose page calls still work.

The clips are made with ffmpeg at test time and served by the stand-in page
server on the service's origin."""

import json
import os
import subprocess
import time

import pytest

from conftest import EXE, SERVICE_ORIGIN, find_windows, navigate, wait_until
from test_page_bridge import web_processes

ON_MUTTER = os.environ.get("QUELM_TEST_DESKTOP", "xvfb").startswith("mutter")
UNSANDBOXED = "quelm: web pages run unsandboxed: "

VIDEO = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=1"]
TONE = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"]
MP4 = ["-movflags", "+faststart"]

# name: (element, MIME type, ffmpeg arguments between the inputs and the file)
CLIPS = {
    "h264-aac.mp4": ("video", "video/mp4",
                     VIDEO + TONE + ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"] + MP4),
    "vp9-opus.webm": ("video", "video/webm",
                      VIDEO + TONE + ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus",
                                      "-shortest"]),
    "av1-opus.webm": ("video", "video/webm",
                      VIDEO + TONE + ["-c:v", "libsvtav1", "-preset", "12", "-pix_fmt", "yuv420p", "-c:a", "libopus",
                                      "-shortest"]),
    "tone.mp3": ("audio", "audio/mpeg", TONE + ["-c:a", "libmp3lame"]),
    "tone.ogg": ("audio", "audio/ogg", TONE + ["-c:a", "libvorbis"]),
    # A voice message: mono AAC at a speech rate.
    "voice.m4a": ("audio", "audio/mp4", ["-f", "lavfi", "-i", "sine=frequency=300:duration=1:sample_rate=24000",
                                         "-ac", "1", "-c:a", "aac"] + MP4),
}


@pytest.fixture
def client(client_factory, page_server):
    """The running client of conftest, given longer to show its first page:
    the first sandboxed web process of a run starts slowly on a busy machine."""
    previous = page_server.newest_page(SERVICE_ORIGIN)
    c = client_factory().start()
    c.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=120, newer_than=previous)
    return c


@pytest.fixture(scope="module")
def clips(tmp_path_factory, page_server):
    folder = tmp_path_factory.mktemp("clips")
    for name, (_, content_type, args) in CLIPS.items():
        path = folder / name
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args, str(path)], check=True,
                       timeout=300, stdin=subprocess.DEVNULL)
        page_server.routes["/media/" + name] = (200, content_type, path.read_bytes())
    yield
    for name in CLIPS:
        page_server.routes.pop("/media/" + name, None)


PLAY = """
const [kind, url] = %s;
const element = document.createElement(kind);
// Muted: the engine starts only silent media without a click.
element.muted = true;
document.body.appendChild(element);
const outcome = await new Promise((resolve) => {
  element.addEventListener('ended', () => resolve('ended'));
  element.addEventListener('error', () => resolve('error ' + element.error.code + ' ' + element.error.message));
  element.src = url;
  element.play().catch((e) => resolve('play() refused: ' + e));
});
// The last picture stays on show after the end: testsrc's colour bars.
let coloured = 0;
if (kind === 'video' && element.videoWidth) {
  const canvas = document.createElement('canvas');
  canvas.width = element.videoWidth; canvas.height = element.videoHeight;
  const g = canvas.getContext('2d');
  g.drawImage(element, 0, 0);
  const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
  for (let i = 0; i < pixels.length; i += 4)
    if (Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) - Math.min(pixels[i], pixels[i + 1], pixels[i + 2]) > 64) coloured++;
}
element.remove();
return { outcome, width: element.videoWidth || 0, coloured };
"""


@pytest.mark.parametrize("name", list(CLIPS))
def test_each_format_plays_to_its_end(client, page_server, clips, name):
    kind, _, _ = CLIPS[name]
    played = page_server.run(PLAY % json.dumps([kind, "/media/" + name]), origin=SERVICE_ORIGIN, timeout=300)
    assert played["outcome"] == "ended", played
    if kind == "video":
        # A picture, not only the sound.
        assert played["width"] == 160 and played["coloured"] > 160 * 120 // 4, played


def test_the_page_is_told_what_it_can_play(client, page_server):
    answers = page_server.run("""
        const v = document.createElement('video');
        return [v.canPlayType('video/mp4; codecs="avc1.42E01E, mp4a.40.2"'), v.canPlayType('audio/mp4; codecs="mp4a.40.2"'),
                v.canPlayType('video/mp4; codecs="av01.0.01M.08"'), v.canPlayType('video/webm; codecs="vp9, opus"'),
                MediaSource.isTypeSupported('video/mp4; codecs="avc1.42E01E, mp4a.40.2"')];""", origin=SERVICE_ORIGIN,
                              timeout=120)
    assert answers[:4] == ["probably"] * 4 and answers[4] is True, answers


# One button over the whole page, so a click anywhere in the window is on
# it. Its handler records a tone for a second, as a voice-message button
# records the microphone (the test machine has none).
RECORDER = """
<button id="record" style="position:fixed;inset:0;width:100%;height:100%;z-index:9">record</button>
<script>
window.__recording = null;
document.getElementById('record').addEventListener('click', async () => {
  try {
    const types = ['audio/webm;codecs=opus', 'audio/mp4;codecs=opus', 'audio/mp4;codecs=mp4a.40.2'];
    const type = types.find((t) => MediaRecorder.isTypeSupported(t));
    if (!type) throw new Error('no audio type: ' + types.join(', '));
    const audio = new AudioContext();
    const tone = audio.createOscillator();
    const sink = audio.createMediaStreamDestination();
    tone.connect(sink);
    tone.start();
    const recorder = new MediaRecorder(sink.stream, { mimeType: type });
    const chunks = [];
    recorder.ondataavailable = (e) => chunks.push(e.data);
    const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
    recorder.start();
    await new Promise((r) => setTimeout(r, 1000));
    recorder.stop();
    await stopped;
    const blob = new Blob(chunks, { type: recorder.mimeType });
    window.__recording = { type: recorder.mimeType, size: blob.size };
  } catch (e) {
    window.__recording = { error: String(e) };
  }
}, { once: true });
</script>
"""


def click_into_page(page_server, path, html):
    """Sends the window to a page with html under the stand-in's own, and
    clicks into it as a user would; returns the window."""
    page_server.extra_html[path] = html
    previous = page_server.newest_page(SERVICE_ORIGIN)
    navigate(page_server, SERVICE_ORIGIN, path)
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    window = find_windows(timeout=30)[0]
    subprocess.run(["xdotool", "mousemove", "--window", window, "200", "200", "click", "1"], check=True, timeout=10)
    return window


@pytest.mark.skipif(ON_MUTTER, reason="clicks are injected with xdotool, an X11 tool")
def test_a_click_records_a_voice_clip(client, page_server):
    click_into_page(page_server, "/record", RECORDER)
    recording = {}

    def recorded():
        recording.update(page_server.run("return window.__recording || {};", origin=SERVICE_ORIGIN, timeout=120))
        return bool(recording)

    assert wait_until(recorded, timeout=180, interval=0.5), "the click started no recording"
    assert "error" not in recording, recording
    assert recording["type"].startswith(("audio/webm", "audio/mp4")) and recording["size"] > 0, recording


def namespaces(pid):
    return {kind: os.readlink("/proc/%d/ns/%s" % (pid, kind)) for kind in ("pid", "net", "mnt")}


def test_the_web_process_runs_in_the_sandbox_and_page_calls_work(client, page_server):
    assert wait_until(lambda: web_processes(client), timeout=30)
    own = namespaces(client.proc.pid)
    for pid in web_processes(client):
        theirs = namespaces(pid)
        assert all(theirs[kind] != own[kind] for kind in own), (pid, theirs, own)
    assert page_server.invoke("plugin:app|version", origin=SERVICE_ORIGIN) == (True, "1.8.25")
    assert UNSANDBOXED not in client.stderr_text()


def test_where_no_namespace_can_be_made_the_client_says_so_and_pages_work(client_factory, page_server):
    # An unprivileged process on a system without user namespaces: the
    # client's own user namespace allows none below it and holds no
    # capabilities, so bubblewrap could make none of its namespaces.
    c = client_factory()
    previous = page_server.newest_page(SERVICE_ORIGIN)
    drop = 'echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --bounding-set=-all --inh-caps=-all -- "$@"'
    c.proc = subprocess.Popen(["unshare", "--user", "--map-root-user", "sh", "-c", drop, "sh", os.path.abspath(EXE)],
                              env=c.env, stdout=subprocess.DEVNULL, stderr=open(c.stderr_path, "ab"),
                              start_new_session=True)
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=60, newer_than=previous)
    assert UNSANDBOXED + "this system lets the client make no user namespace" in c.stderr_text()
    assert page_server.invoke("plugin:app|version", origin=SERVICE_ORIGIN) == (True, "1.8.25")
    assert wait_until(lambda: web_processes(c), timeout=30)
    for pid in web_processes(c):
        assert namespaces(pid)["pid"] == namespaces(c.proc.pid)["pid"]


# Korean and emoji beside a character no font has: each glyph drawn must
# differ from the missing-glyph box, and the emoji must be in colour. An
# emoji with the emoji selector finds the colour font by itself; one without
# it is drawn from the first font that has it, so pages name the emoji fonts
# first in their font stacks, as this one does.
EMOJI_STACK = '"Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji", sans-serif'
GLYPHS = """
const canvas = document.createElement('canvas');
canvas.width = 80; canvas.height = 80;
const g = canvas.getContext('2d');
const draw = (text, family) => {
  g.fillStyle = '#fff'; g.fillRect(0, 0, 80, 80);
  g.fillStyle = '#000'; g.font = '56px ' + family; g.textBaseline = 'top';
  g.fillText(text, 8, 8);
  return Array.from(g.getImageData(0, 0, 80, 80).data);
};
const missing = draw('\\u{10FFFD}', 'sans-serif');
const out = {};
for (const [text, family] of %s) {
  const pixels = draw(text, family);
  let differs = 0, coloured = 0, inked = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const [r, gr, b] = pixels.slice(i, i + 3);
    if (Math.abs(r - missing[i]) + Math.abs(gr - missing[i + 1]) + Math.abs(b - missing[i + 2]) > 96) differs++;
    if (r + gr + b < 600) inked++;
    if (Math.max(r, gr, b) - Math.min(r, gr, b) > 64) coloured++;
  }
  out[text] = { differs, coloured, inked };
}
return out;
"""


def test_korean_and_emoji_render_as_glyphs(client, page_server):
    korean = ["열", "기", "설", "정", "종", "료"]
    emoji = ["😀", "👍"]
    texts = [[k, "sans-serif"] for k in korean + ["❤️"]] + [[e, EMOJI_STACK] for e in emoji]
    seen = page_server.run(GLYPHS % json.dumps(texts), origin=SERVICE_ORIGIN, timeout=60)
    for text in korean:
        assert seen[text]["inked"] > 50 and seen[text]["differs"] > 50, (text, seen[text])
    for text in emoji + ["❤️"]:
        assert seen[text]["coloured"] > 200, seen
    # The desktop side (tray menu, toasts) draws through fontconfig too.
    assert "Noto" in subprocess.run(["fc-match", "-f", "%{family}", "sans-serif:lang=ko"], capture_output=True,
                                    text=True, timeout=30).stdout
    assert "Noto Color Emoji" in subprocess.run(["fc-match", "-f", "%{family}", "emoji"], capture_output=True,
                                                text=True, timeout=30).stdout


SPELLING = """
<textarea id="message" spellcheck="true" style="position:fixed;inset:0;width:100%;height:100%;font:32px sans-serif;
  color:#000;background:#fff;border:0;outline:0;caret-color:transparent"></textarea>
"""


def red_pixels(window):
    """Pixels of the window's picture that are clearly red: the engine's
    underline of a misspelt word, on a black-on-white text field."""
    picture = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], capture_output=True, timeout=60,
                             check=True).stdout
    return sum(1 for i in range(0, len(picture) - 2, 3)
               if picture[i] > 160 and picture[i + 1] < 100 and picture[i + 2] < 100)


@pytest.mark.skipif(ON_MUTTER, reason="typing is injected with xdotool, an X11 tool")
def test_misspelt_words_are_underlined_as_they_are_typed(client, page_server):
    window = click_into_page(page_server, "/spelling", SPELLING)
    assert red_pixels(window) == 0
    # Correct words, then a misspelt one; the word is checked once it ends.
    subprocess.run(["xdotool", "type", "--delay", "50", "good morning "], check=True, timeout=60)
    assert not wait_until(lambda: red_pixels(window) > 0, timeout=3, interval=0.5)
    # Spell checking starts a few seconds after the client: a word typed
    # before is not checked, so the user goes on typing.
    deadline = time.time() + 90
    while not wait_until(lambda: red_pixels(window) > 20, timeout=5, interval=0.5):
        assert time.time() < deadline, "no misspelt word was underlined"
        subprocess.run(["xdotool", "type", "--delay", "50", "mornnig "], check=True, timeout=60)
