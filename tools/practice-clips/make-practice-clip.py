#!/usr/bin/env python3
"""Makes a placeholder practice clip from its WebVTT captions: each caption spoken by
espeak-ng at its start time over a still of the partner rendered by FFmpeg, as H.264 and AAC
in MP4. Used by the build; nothing is downloaded.

    make-practice-clip.py CAPTIONS.vtt OUT.mp4

The clip ends half a second after the last caption (a silent clip of 4 s when there is none).
A missing tool or one that runs too long is reported and leaves no clip, with exit status 0:
the build goes on, tries again next time, and the resource tests name what is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOOL_SECONDS = 60
SILENT_SECONDS = 4.0
TAIL_SECONDS = 0.5


def seconds(stamp):
    parts = [p for p in stamp.strip().replace(",", ".").split(":") if p]
    if len(parts) not in (2, 3) or not all(re.fullmatch(r"\d*\.?\d*", p) and p != "." for p in parts):
        return None
    total = 0.0
    for p in parts:
        total = total * 60 + float(p)
    return total


def captions(path):
    with open(path, encoding="utf-8-sig") as f:
        text = f.read().replace("\r\n", "\n").replace("\r", "\n")
    out = []
    for block in text.split("\n\n"):
        lines = [l for l in block.split("\n") if l]
        timing = next((i for i, l in enumerate(lines) if "-->" in l), None)
        if timing is None:
            continue
        pieces = lines[timing].split("-->")
        if len(pieces) != 2:
            continue
        start = seconds(pieces[0])
        end = seconds(pieces[1].strip().split(" ")[0])
        words = re.sub(r"\s+", " ", re.sub(r"<[^>]+>", "", " ".join(lines[timing + 1:]))).strip()
        if start is not None and end is not None and end > start and words:
            out.append((start, end, words))
    return sorted(out, key=lambda c: c[0])


def run(argv):
    subprocess.run(argv, check=True, timeout=TOOL_SECONDS, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(vtt, out):
    cues = captions(vtt)
    length = cues[-1][1] + TAIL_SECONDS if cues else SILENT_SECONDS
    folder = os.path.dirname(os.path.abspath(out))
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="practice-clip.") as work:
        inputs = []
        for n, (start, _, words) in enumerate(cues):
            wav = os.path.join(work, f"{n}.wav")
            # "--" ends the options: the words are never read as one.
            run(["espeak-ng", "-v", "en-us", "-s", "165", "-w", wav, "--", words])
            inputs.append((start, wav))

        argv = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                "-f", "lavfi", "-i", f"color=c=0x24324f:s=640x360:r=5:d={length:.3f}"]
        if inputs:
            for _, wav in inputs:
                argv += ["-i", wav]
            delays = "".join(f"[{i + 1}:a]adelay={int(start * 1000)}:all=1[a{i}];"
                             for i, (start, _) in enumerate(inputs))
            mix = "".join(f"[a{i}]" for i in range(len(inputs)))
            audio = f"{delays}{mix}amix=inputs={len(inputs)}:normalize=0,apad,atrim=0:{length:.3f}[aout]"
        else:
            argv += ["-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono"]
            audio = f"[1:a]atrim=0:{length:.3f}[aout]"
        still = ("drawtext=text=Vuda:font=sans:fontcolor=white:fontsize=72:"
                 "x=(w-text_w)/2:y=(h-text_h)/2")
        tmp = os.path.join(folder, "." + os.path.basename(out) + ".part.mp4")
        encode = ["-map", "[vout]", "-map", "[aout]", "-c:v", "libx264", "-preset", "veryfast",
                  "-tune", "stillimage", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
                  "-t", f"{length:.3f}", "-movflags", "+faststart", tmp]
        try:
            try:
                run(argv + ["-filter_complex", f"[0:v]{still}[vout];{audio}"] + encode)
            except subprocess.CalledProcessError:
                # An FFmpeg without drawtext or fonts: a plain still does as well.
                run(argv + ["-filter_complex", f"[0:v]null[vout];{audio}"] + encode)
            os.replace(tmp, out)
        finally:
            if os.path.exists(tmp):
                os.remove(tmp)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    vtt, out = sys.argv[1], sys.argv[2]
    missing = [t for t in ("espeak-ng", "ffmpeg") if shutil.which(t) is None]
    if missing:
        print(f"warning: practice clip {out} not made: {' and '.join(missing)} missing "
              "(run scripts/install-deps)", file=sys.stderr)
        return 0
    try:
        make(vtt, out)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as e:
        detail = getattr(e, "stderr", None)
        detail = detail.decode(errors="replace").strip() if isinstance(detail, bytes) else ""
        print(f"warning: practice clip {out} not made: {e} {detail}", file=sys.stderr)
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
