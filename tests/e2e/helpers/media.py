"""The stream's tone and the measurement of what reaches the null sink."""

import os
import re
import subprocess
import time

from . import wait

TONE_HZ = 440
TONE_SECONDS = 10  # a whole number of periods, so the loop joins without a click
WAV_HEADER_BYTES = 44


def make_tone_mp3(path, seconds=TONE_SECONDS, volume=0.5):
    """A 128 kbit/s stereo MP3 of a sine tone, without ID3 or Xing headers, so that its frames
    can be sent over and over as one endless stream."""
    wav = path + ".wav"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav,
                    "synth", str(seconds), "sine", str(TONE_HZ), "vol", str(volume)],
                   check=True, stderr=subprocess.PIPE)
    subprocess.run(["lame", "--quiet", "-t", "--noreplaygain", "--cbr", "-b", "128", wav, path],
                   check=True, stderr=subprocess.PIPE)
    os.unlink(wav)
    with open(path, "rb") as f:
        data = f.read()
    start = data.find(b"\xff\xfb")  # the first MPEG-1 Layer III frame
    return data[start:]


def rms_of(wav_path):
    """The RMS amplitude (0..1) that `sox stat` reports for a recording."""
    done = subprocess.run(["sox", wav_path, "-n", "stat"], capture_output=True, text=True)
    match = re.search(r"RMS\s+amplitude:\s+([0-9.]+(?:[eE][+-]?[0-9]+)?)", done.stderr)
    if not match:
        raise RuntimeError(f"sox stat gave no RMS for {wav_path}: {done.stderr.strip()}")
    return float(match.group(1))


class SinkMonitor:
    """Records the null sink's monitor source with parecord and measures the recording."""

    def __init__(self, procs, env, source, directory):
        self.procs = procs
        self.env = env
        self.source = source
        self.dir = directory
        self.count = 0

    def record(self, seconds):
        """Records for about `seconds` and returns the wav file's path."""
        self.count += 1
        path = os.path.join(self.dir, f"monitor-{self.count}.wav")
        proc = self.procs.start(f"parecord-{self.count}", [
            "parecord", f"--device={self.source}", "--file-format=wav", "--rate=44100",
            "--channels=2", "--format=s16le", "--latency-msec=50", path], env=self.env)
        # The span counts from the first samples on disk, not from the start of parecord,
        # which may take a while to connect on a busy machine.
        wait.until(lambda: proc.poll() is None and os.path.exists(path)
                   and os.path.getsize(path) > WAV_HEADER_BYTES, timeout=20,
                   what="parecord's first samples")
        time.sleep(seconds)
        self.procs.stop(proc)
        return path

    def rms(self, seconds=2.0):
        return rms_of(self.record(seconds))
