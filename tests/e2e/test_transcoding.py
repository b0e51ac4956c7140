"""Video transcoding as the page uses it: the page fetches a clip, hands it to
the client in base64, and the client runs the ffmpeg beside its executable.
Every clip is made here by ffmpeg itself."""

import base64
import json
import os
import re
import shutil
import signal
import subprocess

import pytest

import conftest
from conftest import SERVICE_ORIGIN, wait_until

FFMPEG = "/usr/bin/ffmpeg"


def make_clip(path, seconds, size, video_args, with_audio=True, source="testsrc"):
    cmd = [FFMPEG, "-hide_banner", "-loglevel", "error", "-y",
           "-f", "lavfi", "-i", "%s=size=%s:rate=25:duration=%d" % (source, size, seconds)]
    if with_audio:
        cmd += ["-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % seconds, "-c:a", "aac", "-b:a", "32k"]
    else:
        cmd += ["-an"]
    cmd += ["-c:v", "mpeg4", *video_args, "-shortest", str(path)]
    subprocess.run(cmd, check=True, timeout=60)
    return path.read_bytes()


@pytest.fixture(scope="module")
def clips(tmp_path_factory, page_server):
    """Small clips, served to the page as base64 text."""
    folder = tmp_path_factory.mktemp("clips")
    made = {
        # 4 s at 640x360: a job of a second or two.
        "short": make_clip(folder / "short.mkv", 4, "640x360", ["-q:v", "5"]),
        # 20 s that VP9 encodes at about real time: long enough to cancel.
        "long": make_clip(folder / "long.mkv", 20, "640x360", ["-q:v", "24"]),
    }
    for name, data in made.items():
        page_server.routes["/media/%s.b64" % name] = (200, "text/plain", base64.b64encode(data))
    return made


@pytest.fixture
def tclient(client_factory, page_server, tmp_path):
    """A client with a temporary folder of its own, so its files can be seen."""
    return start_client(client_factory, page_server, tmp_path)


def start_client(client_factory, page_server, tmp_path):
    temp = tmp_path / "client-tmp"
    temp.mkdir()
    previous = page_server.newest_page(SERVICE_ORIGIN)
    client = client_factory({"TMPDIR": str(temp)}).start()
    client.page_id = page_server.wait_for_page(SERVICE_ORIGIN, timeout=30, newer_than=previous)
    client.temp = temp
    return client


def job_files(folder):
    """The client's transcoding files under its temporary folder."""
    found = []
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            if name.startswith("quel"):
                found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


def ffmpeg_children(pid):
    """(pid, state) of every ffmpeg process whose parent is pid, zombies too."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == pid and comm == "ffmpeg":
            found.append((int(entry), state))
    return found


def transcode_js(job_id, clip, target_height, codec="libx264", ext="mkv"):
    """JS expression: fetches a served clip and starts the job; settles to
    {ok, value}."""
    req = {"job_id": job_id, "src_ext": ext, "target_height": target_height, "codec": codec}
    return ("""(async () => {
        const req = Object.assign(%s, { src_b64: await (await fetch(%s)).text() });
        try { return { ok: true, value: await window.quelm.invoke('transcode_video', { req }) }; }
        catch (e) { return { ok: false, value: e }; }
    })()""" % (json.dumps(req), json.dumps("/media/%s.b64" % clip)))


def progress_of(page_server, job_id):
    events = page_server.events(SERVICE_ORIGIN, "transcode-progress")
    return [e["payload"]["percent"] for e in events if e["payload"]["jobId"] == job_id]


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
                          "-show_entries", "format=format_name", "-of", "json", str(path)],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    return json.loads(out)


def test_jobs_answer_an_mp4_at_the_bounded_height_with_rising_progress(tclient, page_server, clips, tmp_path):
    # Two jobs at once, one shrinking the picture and one asking for more
    # than the clip has; their ids carry characters that file names must not.
    jobs = {"a/../b ü": 240, "clip:2": 1080}
    results = page_server.run("return await Promise.all([%s]);" % ", ".join(
        transcode_js(job_id, "short", height) for job_id, height in jobs.items()),
        origin=SERVICE_ORIGIN, timeout=120)

    for (job_id, height), result in zip(jobs.items(), results):
        assert result["ok"], result["value"]
        answer = result["value"]
        assert sorted(answer) == ["duration_ms", "out_b64", "size_after", "size_before"]
        output = base64.b64decode(answer["out_b64"], validate=True)
        assert answer["size_before"] == len(clips["short"])
        assert answer["size_after"] == len(output) > 0
        assert 0 < answer["duration_ms"] < 120_000
        out_path = tmp_path / "out.mp4"
        out_path.write_bytes(output)
        info = probe(out_path)
        assert "mp4" in info["format"]["format_name"]
        video = [s for s in info["streams"] if s["codec_type"] == "video"]
        audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
        assert [(s["codec_name"], s["height"]) for s in video] == [("h264", min(height, 360))]
        assert video[0]["width"] % 2 == 0 and abs(video[0]["width"] / video[0]["height"] - 16 / 9) < 0.02
        assert [s["codec_name"] for s in audio] == ["aac"]

        # Progress while the encoder ran, under the id exactly as sent, then
        # one 100 once the output was read.
        assert wait_until(lambda: 100 in progress_of(page_server, job_id), timeout=5)
        percents = progress_of(page_server, job_id)
        running, last = percents[:-1], percents[-1]
        assert last == 100 and 100 not in running
        assert running, "the encoder's progress reached the page"
        assert all(0 <= p <= 99 for p in running)
        assert running == sorted(running)

    assert job_files(tclient.temp) == [], "input and output files are removed"


def test_cancel_kills_the_encoder_and_the_job_fails(tclient, page_server, clips):
    job_id = "long one"
    assert page_server.invoke("cancel_transcode", {"jobId": job_id}, origin=SERVICE_ORIGIN) == (True, None)
    page_server.run("window.__job = %s; return true;" % transcode_js(job_id, "long", 720, codec="libvpx-vp9"),
                    origin=SERVICE_ORIGIN)

    # Cancel once the encoder runs and has written part of its output.
    assert wait_until(lambda: progress_of(page_server, job_id), timeout=60), "the job started"
    encoders = ffmpeg_children(tclient.proc.pid)
    assert len(encoders) == 1 and encoders[0][1] != "Z"

    def written():
        outputs = [f for f in job_files(tclient.temp) if os.path.basename(f).startswith("quel-out-")]
        return outputs and os.path.getsize(tclient.temp / outputs[0]) > 0
    assert wait_until(written, timeout=30)
    assert page_server.invoke("cancel_transcode", {"jobId": job_id}, origin=SERVICE_ORIGIN) == (True, None)

    assert wait_until(lambda: not ffmpeg_children(tclient.proc.pid), timeout=10), "encoder killed and reaped"
    result = page_server.run("return await window.__job;", origin=SERVICE_ORIGIN, timeout=30)
    # The half-written output is never answered, and no 100 is sent.
    assert result == {"ok": False, "value": "인코딩 실패: cancelled by cancel_transcode"}, result
    assert 100 not in progress_of(page_server, job_id)
    assert max(progress_of(page_server, job_id)) < 99, "stopped well before the end"

    assert page_server.invoke("cancel_transcode", {"jobId": job_id}, origin=SERVICE_ORIGIN) == (True, None)
    assert job_files(tclient.temp) == []


def test_bad_requests_and_unreadable_media_leave_nothing_behind(tclient, page_server):
    good = {"job_id": "j", "src_b64": "AAAA", "src_ext": "mkv", "target_height": 720, "codec": "libx264"}
    prefix = "invalid args `req` for command `transcode_video`: "
    b64 = "base64 디코딩 실패: "
    cases = [
        ({"req": None}, prefix + "invalid type: unit value, expected struct TranscodeRequest"),
        ({"req": ["j", "AAAA", "mkv", 720]},
         prefix + "invalid length 4, expected struct TranscodeRequest with 5 elements"),
        ({"req": ["j", "AAAA", "mkv", 720, "libx264", 0]},
         prefix + "invalid length 6, expected fewer elements in array"),
        ({"req": dict(good, target_height="720")}, prefix + 'invalid type: string "720", expected u32'),
        ({"req": dict(good, target_height=-1)}, prefix + "invalid value: integer `-1`, expected u32"),
        ({"req": {"codec": "libx264"}}, prefix + "missing field `job_id`"),
        ({}, prefix + "command transcode_video missing required key req"),
        # The media itself must be canonical base64.
        ({"req": dict(good, src_b64="data:video/mp4;base64,AAAA")}, b64 + "Invalid symbol 58, offset 4."),
        ({"req": dict(good, src_b64="AAAA\nAAAA")}, b64 + "Invalid symbol 10, offset 4."),
        ({"req": dict(good, src_b64="AAA")}, b64 + "Invalid padding"),
    ]
    for args, text in cases:
        assert page_server.invoke("transcode_video", args, origin=SERVICE_ORIGIN) == (False, text), args
    # Media the encoder cannot read (none at all, or three bytes) reach it and
    # fail with its exit status, whichever failure code the encoder's release
    # uses (1 for ffmpeg 5, 183 for ffmpeg 7).
    for media in ["", "AAAA"]:
        answer = page_server.invoke("transcode_video", {"req": dict(good, src_b64=media)}, origin=SERVICE_ORIGIN)
        assert answer[0] is False and re.fullmatch(r"인코딩 실패: ffmpeg exited with code [1-9][0-9]*", answer[1]), answer
    assert page_server.events(SERVICE_ORIGIN, "transcode-progress") == []
    assert job_files(tclient.temp) == []
    assert ffmpeg_children(tclient.proc.pid) == []


def test_a_missing_encoder_is_reported_and_the_input_stays(client_factory, page_server, clips, tmp_path, monkeypatch):
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy2(conftest.EXE, alone / "quelm")
    # The page bridge's module comes along; only the encoder stays behind.
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(conftest.EXE)), "web-extensions"), alone / "web-extensions")
    monkeypatch.setattr(conftest, "EXE", str(alone / "quelm"))
    client = start_client(client_factory, page_server, tmp_path)

    result = page_server.run("return await %s;" % transcode_js("../x", "short", 240, ext="a:b"),
                             origin=SERVICE_ORIGIN, timeout=30)
    assert result == {"ok": False, "value": "ffmpeg 실행 실패: No such file or directory (os error 2)"}
    # The input was written under its safe name and is kept.
    kept = [f for f in job_files(client.temp) if os.path.basename(f).startswith("quel-src-")]
    assert [os.path.basename(f) for f in kept] == ["quel-src-___x.a_b"]
    assert (client.temp / kept[0]).read_bytes() == clips["short"]
    assert page_server.events(SERVICE_ORIGIN, "transcode-progress") == []


def test_a_large_input_leaves_the_window_responsive(tclient, page_server, tmp_path):
    # About 14 MB of video, 19 MB in base64.
    big = make_clip(tmp_path / "big.mkv", 10, "1280x720", ["-q:v", "1"], with_audio=False, source="testsrc2")
    page_server.routes["/media/big.b64"] = (200, "text/plain", base64.b64encode(big))
    try:
        figures = page_server.run("""
            const src_b64 = await (await fetch('/media/big.b64')).text();
            const started = performance.now();
            let settled = null;
            window.quelm.invoke('transcode_video', { req: { job_id: 'big', src_b64, src_ext: 'mkv',
                                                            target_height: 360, codec: 'libx264' } })
              .then(v => { settled = { ok: true, size_before: v.size_before, size_after: v.size_after,
                                       duration_ms: v.duration_ms, at: performance.now() - started }; },
                    e => { settled = { ok: false, error: e }; });
            const handed = performance.now() - started;
            // Probe the main loop while the call is sent, read and encoded.
            const probes = [];
            while (!settled && performance.now() - started < 120000) {
              const sent = performance.now();
              await window.quelm.invoke('get_idle_ms', {});
              probes.push({ at: sent - started, took: performance.now() - sent });
              await new Promise(r => setTimeout(r, 50));
            }
            return { handed, probes, settled, b64_length: src_b64.length };""", origin=SERVICE_ORIGIN, timeout=150)
    finally:
        del page_server.routes["/media/big.b64"]

    settled = figures["settled"]
    assert settled and settled["ok"], settled
    assert settled["size_before"] == len(big) and settled["size_after"] > 0
    during = [p for p in figures["probes"] if p["at"] + p["took"] < settled["at"]]
    assert len(during) >= 3, "the main loop answered while the job ran"
    slowest = max(p["took"] for p in figures["probes"])
    print("\nlarge input: %d base64 chars; invoke handed over in %.0f ms; %d probes, first answered after "
          "%.0f ms, slowest %.0f ms; job answered after %.0f ms (duration_ms %d)" % (
              figures["b64_length"], figures["handed"], len(figures["probes"]), figures["probes"][0]["took"],
              slowest, settled["at"], settled["duration_ms"]))
    assert job_files(tclient.temp) == []


def test_quitting_during_a_job_ends_its_encoder(tclient, page_server, clips):
    page_server.run("window.__job = %s; return true;" % transcode_js("q", "long", 720, codec="libvpx-vp9"),
                    origin=SERVICE_ORIGIN)
    assert wait_until(lambda: progress_of(page_server, "q"), timeout=60), "the job started"
    [(encoder, _)] = ffmpeg_children(tclient.proc.pid)
    page_server.run("setTimeout(() => window.quelm.invoke('notify_presence_cleared', {}), 200); return true;",
                    origin=SERVICE_ORIGIN)
    assert tclient.wait_exit(timeout=10) == 0

    def ended():
        try:
            with open("/proc/%d/stat" % encoder) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True
    try:
        assert wait_until(ended, timeout=10), "no encoder keeps running for a client that has quit"
    finally:
        if not ended():
            os.kill(encoder, signal.SIGKILL)


def test_a_playlist_naming_a_local_file_is_refused(tclient, page_server, clips, tmp_path):
    # A file of the user's, readable media, that an HLS playlist names.
    secret = tmp_path / "secret.ts"
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg2video", "-f", "mpegts", str(secret)],
                   check=True, timeout=60)
    playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n%s\n#EXT-X-ENDLIST\n" % secret
    req = {"job_id": "hls", "src_b64": base64.b64encode(playlist.encode()).decode(), "src_ext": "mp4",
           "target_height": 120, "codec": "libx264"}
    ok, value = page_server.invoke("transcode_video", {"req": req}, origin=SERVICE_ORIGIN, timeout=60)
    assert not ok, "the encoder read the file the playlist names: %r" % (value,)
    assert job_files(tclient.temp) == []
    # A real clip of the same request shape still transcodes.
    answer = page_server.run("return await %s;" % transcode_js("real", "short", 120), origin=SERVICE_ORIGIN,
                             timeout=120)
    assert answer["ok"], answer
