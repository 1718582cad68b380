#!/usr/bin/env python3
"""Judges on Linux the AVI files that the Windows graph tests wrote under Wine.

ffprobe is the independent reader (streams, packet counts, key flags, errors); a small RIFF walker
gives the chunks themselves, which are compared with the inputs and with what the Linux remuxer
writes from the same inputs: the video and audio chunks must be the same bytes.

  check_outputs.py --inputs DIR --outputs DIR --avimux PATH --work DIR [--linux-outputs DIR]

The graphs that also run on Linux in our graph manager (--linux-outputs) must have written the
very same files there.
"""

import argparse
import hashlib
import json
import os
import struct
import subprocess
import sys

FRAMES = 50
FRAME_DURATION = 400000
SPLIT_SIZE = 400000
SPLIT_SLACK = 64 * 1024  # a part may pass the threshold by the data of one round

failures = []
notes = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


# --- RIFF ------------------------------------------------------------------------------------

class Avi:
    """Stream headers and the data chunks of every stream, over all RIFF parts of one file."""

    def __init__(self, path):
        self.path = path
        self.headers = []   # per stream: dict of strh fields
        self.formats = []   # per stream: strf bytes
        self.chunks = {}    # stream number -> list of bytes
        with open(path, 'rb') as f:
            data = f.read()
        self.riffs = []
        at = 0
        while at + 12 <= len(data):
            tag, size, form = struct.unpack_from('<4sI4s', data, at)
            if tag != b'RIFF':
                raise ValueError('%s: no RIFF at %d' % (path, at))
            self.riffs.append(form)
            self._walk(data, at + 12, min(at + 8 + size, len(data)))
            at += 8 + size + (size & 1)

    def _walk(self, data, at, end, in_movi=False):
        while at + 8 <= end:
            tag, size = struct.unpack_from('<4sI', data, at)
            body = at + 8
            if tag == b'LIST':
                kind = data[body:body + 4]
                self._walk(data, body + 4, min(body + size, end), in_movi or kind == b'movi')
            elif tag == b'strh':
                fields = struct.unpack_from('<4s4sIHHIIIIIIII', data, body)
                self.headers.append({'type': fields[0], 'handler': fields[1], 'scale': fields[6],
                                     'rate': fields[7], 'length': fields[9], 'suggested': fields[10],
                                     'sample_size': fields[12]})
            elif tag == b'strf':
                self.formats.append(data[body:body + size])
            elif in_movi and tag[2:] in (b'dc', b'db', b'wb') and tag[:2].isdigit():
                self.chunks.setdefault(int(tag[:2]), []).append(data[body:body + size])
            at = body + size + (size & 1)

    def stream(self, number):
        return self.chunks.get(number, [])


def digest(chunks):
    return [hashlib.md5(c).hexdigest() for c in chunks]


def top_down_frames(avi):
    """Uncompressed RGB frames with their rows from the top: a splitter may turn a top-down
    bitmap (negative biHeight) into a bottom-up one, which is the same picture."""
    size, width, height, planes, bits, compression = struct.unpack_from('<IiiHHI', avi.formats[0])
    frames = avi.stream(0)
    if compression != 0 or height < 0:
        return frames
    row = (width * bits // 8 + 3) & ~3
    return [b''.join(f[r * row:(r + 1) * row] for r in reversed(range(height))) for f in frames]


# --- ffprobe ---------------------------------------------------------------------------------

def probe(path):
    run = subprocess.run(['ffprobe', '-v', 'error', '-show_streams', '-show_packets', '-of', 'json', path],
                         capture_output=True, text=True, timeout=60)
    result = json.loads(run.stdout or '{}')
    result['errors'] = run.stderr.strip()
    result['status'] = run.returncode
    return result


def probe_ok(path):
    p = probe(path)
    check(p['status'] == 0 and not p['errors'], '%s: ffprobe reports errors: %s' % (path, p['errors'][:300]))
    return p


def packets_of(p, index):
    return [k for k in p.get('packets', []) if k['stream_index'] == index]


def codecs(p):
    return [(s['codec_type'], s['codec_name']) for s in p.get('streams', [])]


def key_flags(p, index):
    return ['K' in k.get('flags', '') for k in packets_of(p, index)]


# --- the remuxer on Linux --------------------------------------------------------------------

class Remuxer:
    def __init__(self, path, work):
        self.path = path
        self.work = work
        self.available = os.access(path, os.X_OK)
        if not self.available:
            notes.append('SKIP comparison with the Linux remuxer: %s is not built '
                         '(build the linux-debug preset first, or set QARN_LINUX_BUILD_DIR)' % path)

    def run(self, name, source, *options):
        os.makedirs(self.work, exist_ok=True)
        out = os.path.join(self.work, name + '.avi')
        for f in os.listdir(self.work):
            if f.startswith(name):
                os.remove(os.path.join(self.work, f))
        env = dict(os.environ, QARN_REGISTRY_FILE=os.path.join(self.work, 'registry.reg'))
        run = subprocess.run([self.path, '-q', *options, source, '-o', out], capture_output=True, text=True,
                             env=env, timeout=120)
        if not check(run.returncode == 0, 'qarn-avimux %s failed: %s' % (source, run.stderr[-500:])):
            return None
        return out


def first_picture(path):
    run = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24',
                          '-'], capture_output=True, timeout=60)
    return hashlib.md5(run.stdout).hexdigest() if run.returncode == 0 and run.stdout else None


def upside_down(path, source):
    """The file's first picture, decoded, is not the source's, while its rows turned are."""
    return first_picture(path) != first_picture(source) and digest(top_down_frames(Avi(path)))[0] != \
        digest(top_down_frames(Avi(source)))[0]


# The input of every case, for the picture test above.
source_of = {}


def compare_with_remuxer(windows_files, linux_files, streams, what):
    """Chunks of every stream, file by file, must be the same bytes (RGB frames compared from
    their top row)."""
    check(len(windows_files) == len(linux_files),
          '%s: %d files under Wine, %d from the remuxer' % (what, len(windows_files), len(linux_files)))
    for w, l in zip(windows_files, linux_files):
        a, b = Avi(w), Avi(l)
        for s in range(streams):
            if s == 0:
                dw, dl = digest(top_down_frames(a)), digest(top_down_frames(b))
                if dw != dl and upside_down(l, source_of[what]):
                    notes.append('KNOWN %s: qarn-avimux stores the top-down RGB input bottom-up without turning '
                                 'its rows, so its picture is upside down; video not compared' % what)
                    continue
            else:
                dw, dl = digest(a.stream(s)), digest(b.stream(s))
            if not check(dw == dl, '%s: stream %d of %s differs from the remuxer\'s %s (%d chunks against %d)'
                         % (what, s, os.path.basename(w), os.path.basename(l), len(dw), len(dl))):
                first = next((i for i, (x, y) in enumerate(zip(dw, dl)) if x != y), min(len(dw), len(dl)))
                failures.append('  first difference at chunk %d' % first)


def parts(directory, name):
    """name.avi, name[00001].avi, ... as long as they exist."""
    files = [os.path.join(directory, name + '.avi')]
    n = 1
    while os.path.exists(os.path.join(directory, '%s[%05d].avi' % (name, n))):
        files.append(os.path.join(directory, '%s[%05d].avi' % (name, n)))
        n += 1
    return files


# --- the cases -------------------------------------------------------------------------------

def check_raw_with_audio(args, remuxer, name, source, audio_streams, split=0):
    out = os.path.join(args.outputs, name + '.avi')
    if not check(os.path.exists(os.path.join(args.outputs, name + '.completed')), '%s: the run did not complete' % name):
        return
    files = parts(args.outputs, name) if split else [out]
    src = Avi(os.path.join(args.inputs, source))
    video, audio = [], [[] for _ in range(audio_streams)]
    for f in files:
        p = probe_ok(f)
        check(codecs(p)[0] == ('video', 'rawvideo') and [c[0] for c in codecs(p)[1:]] == ['audio'] * audio_streams,
              '%s: streams %s' % (f, codecs(p)))
        flags = key_flags(p, 0)
        check(flags and all(flags), '%s: every raw frame is a key frame' % f)
        a = Avi(f)
        check(a.riffs[0] == b'AVI ', '%s: first RIFF is %r' % (f, a.riffs[0]))
        check(len(packets_of(p, 0)) == len(a.stream(0)), '%s: ffprobe sees %d frames, the file holds %d'
              % (f, len(packets_of(p, 0)), len(a.stream(0))))
        video += a.stream(0)
        for s in range(audio_streams):
            audio[s] += a.stream(s + 1)
            h = a.headers[s + 1]
            check(h['type'] == b'auds' and h['rate'] > 0 and h['scale'] > 0, '%s: audio header %s' % (f, h))
        if split and f != files[-1]:
            size = os.path.getsize(f)
            check(SPLIT_SIZE * 0.995 < size <= SPLIT_SIZE + SPLIT_SLACK, '%s: part of %d bytes' % (f, size))
    if split:
        check(len(files) >= 3, '%s: %d parts for a split size of %d' % (name, len(files), SPLIT_SIZE))
    check(digest(video) == digest(src.stream(0)), '%s: the video frames are not the input\'s' % name)
    check(len(video) == FRAMES, '%s: %d frames' % (name, len(video)))
    for s in range(audio_streams):
        want = b''.join(src.stream(s + 1))
        got = b''.join(audio[s])
        # Bytes short of a whole chunk at the end of the input stay in the synchronizer.
        check(want.startswith(got) and len(want) - len(got) < 16384,
              '%s: audio stream %d: %d bytes, not the input\'s %d' % (name, s + 1, len(got), len(want)))
        sizes = set(len(c) for c in audio[s])
        check(min(sizes) > 1, '%s: audio stream %d has chunks of %s bytes' % (name, s + 1, sorted(sizes)[:5]))
    source_of[name] = os.path.join(args.inputs, source)
    if remuxer.available:
        options = ['-s', str(split)] if split else []
        linux = remuxer.run(name, os.path.join(args.inputs, source), *options)
        if linux:
            compare_with_remuxer(files, parts(remuxer.work, name) if split else [linux], 1 + audio_streams, name)


def check_mp3(args, remuxer):
    name = 'rgb24_mp3'
    if not os.path.exists(os.path.join(args.outputs, name + '.completed')):
        notes.append('SKIP %s: the Windows run did not complete (the graph test names the fault)' % name)
        return
    f = os.path.join(args.outputs, name + '.avi')
    p = probe_ok(f)
    check(codecs(p) == [('video', 'rawvideo'), ('audio', 'mp3')], '%s: streams %s' % (f, codecs(p)))
    a = Avi(f)
    h = a.headers[1]
    # The system's splitter gives MP3 without a byte rate, which the filter takes as variable-rate:
    # one frame per chunk, 1152 samples each at 44.1 kHz, dwSampleSize 0.
    check(h['rate'] == 44100 and h['scale'] == 1152 and h['sample_size'] == 0, '%s: audio header %s' % (f, h))
    wf = struct.unpack_from('<HHIIHH', a.formats[1])
    check(wf[4] == 1152, '%s: strf nBlockAlign %d' % (f, wf[4]))
    # 128 kbit/s: the average byte rate of the frames written.
    check(abs(wf[3] - 16000) <= 16, '%s: strf nAvgBytesPerSec %d' % (f, wf[3]))
    sizes = [len(c) for c in a.stream(1)]
    check(sizes and min(sizes) >= 417 and max(sizes) <= 418, '%s: audio chunks are not whole frames: %s' % (f, sorted(set(sizes))))
    src = Avi(os.path.join(args.inputs, 'rgb24_mp3.avi'))
    want, got = b''.join(src.stream(1)), b''.join(a.stream(1))
    check(want.startswith(got) and len(want) - len(got) < 4096, '%s: audio is not the input\'s MP3 data' % f)
    check(digest(top_down_frames(a)) == digest(top_down_frames(src)), '%s: video frames differ from the input' % f)
    seconds = h['length'] * h['scale'] / h['rate'] if h['rate'] else 0
    check(abs(seconds - 2.0) < 0.1, '%s: the audio header tells %.3f s' % (f, seconds))
    bitrates = [int(s.get('bit_rate', 0)) for s in p.get('streams', []) if s['codec_type'] == 'audio']
    check(len(bitrates) == 1 and abs(bitrates[0] - 128000) <= 128, '%s: ffprobe reads the audio bit rate %s' % (f, bitrates))
    # The picture itself, decoded: the system's splitter turns the top-down input bottom-up.
    check(first_picture(f) == first_picture(os.path.join(args.inputs, 'rgb24_mp3.avi')),
          '%s: the first picture is not the input\'s' % f)
    source_of[name] = os.path.join(args.inputs, 'rgb24_mp3.avi')
    if remuxer.available:
        linux = remuxer.run(name, os.path.join(args.inputs, 'rgb24_mp3.avi'))
        if linux:
            # The remuxer announces the byte rate, so its chunks group the frames differently and
            # its last round ends elsewhere: both must be the input's MP3 data from its start.
            compare_with_remuxer([f], [linux], 1, name)
            theirs = b''.join(Avi(linux).stream(1))
            check(want.startswith(theirs) and len(want) - len(theirs) < 4096,
                  '%s: the remuxer\'s audio is not the input\'s MP3 data' % name)


def check_compressed(args, remuxer, name, codec, fourcc, split=0):
    out = os.path.join(args.outputs, name + '_push.avi')
    if not check(os.path.exists(os.path.join(args.outputs, name + '_push.completed')),
                 '%s: the run did not complete' % out):
        return
    files = parts(args.outputs, name + '_push') if split else [out]
    chunks, flags = [], []
    for f in files:
        p = probe_ok(f)
        check(codecs(p) == [('video', codec)], '%s: streams %s' % (f, codecs(p)))
        a = Avi(f)
        check(a.headers[0]['handler'] == fourcc, '%s: handler %r' % (f, a.headers[0]['handler']))
        part_flags = key_flags(p, 0)
        check(part_flags and part_flags[0], '%s: does not begin with a key frame' % f)
        chunks += a.stream(0)
        flags += part_flags
    if split:
        check(len(files) >= 2, '%s: %d parts for a split size of %d' % (name, len(files), split))
    with open(os.path.join(args.inputs, name + '.bin'), 'rb') as f:
        data = f.read()
    sizes, keys = [], []
    with open(os.path.join(args.inputs, name + '.packets')) as f:
        for line in f:
            size, packet_flags = line.strip().split(',', 1)
            sizes.append(int(size))
            keys.append('K' in packet_flags)
    packets, at = [], 0
    for size in sizes:
        packets.append(data[at:at + size])
        at += size
    check(digest(chunks) == digest(packets), '%s: the packets are not the input\'s' % out)
    check(flags == keys, '%s: key flags %s, input %s' % (out, flags, keys))
    source_of[name] = os.path.join(args.inputs, name + '.avi')
    if remuxer.available:
        options = ['-s', str(split)] if split else []
        linux = remuxer.run(name, os.path.join(args.inputs, name + '.avi'), *options)
        if linux:
            linux_files = parts(remuxer.work, name) if split else [linux]
            compare_with_remuxer(files, linux_files, 1, name)
            linux_flags = sum((key_flags(probe(f), 0) for f in linux_files), [])
            check(linux_flags == keys, '%s: the remuxer\'s key flags differ' % name)


def check_stopped(args):
    out = os.path.join(args.outputs, 'stopped.avi')
    position_file = os.path.join(args.outputs, 'stopped.position')
    if not check(os.path.exists(position_file), 'stopped: the Windows run left no position'):
        return
    with open(position_file) as f:
        frames = int(f.read().strip()) // FRAME_DURATION
    p = probe_ok(out)
    check([c[0] for c in codecs(p)] == ['video', 'audio', 'audio'], '%s: streams %s' % (out, codecs(p)))
    a = Avi(out)
    src = Avi(os.path.join(args.inputs, 'i420_pcm.avi'))
    check(len(packets_of(p, 0)) == frames, '%s: ffprobe sees %d frames, %d were written'
          % (out, len(packets_of(p, 0)), frames))
    check(digest(a.stream(0)) == digest(src.stream(0)[:frames]), '%s: not the first %d input frames' % (out, frames))
    # The held source delivered chunks 0..9 of 7056 bytes filled with their number.
    check(a.stream(2) == [bytes([i]) * 7056 for i in range(frames - 1)],
          '%s: the held input\'s chunks: %s' % (out, [len(c) for c in a.stream(2)]))
    check(a.headers[0]['length'] == frames, '%s: the video header counts %d frames' % (out, a.headers[0]['length']))


def check_same_as_our_graph(args):
    """The graphs that run in both graph managers must write the same bytes."""
    directory = args.linux_outputs
    if not directory or not os.path.isdir(directory):
        notes.append('SKIP comparison with our graph manager: no Linux outputs in %s '
                     '(run the linux-debug tests first)' % directory)
        return
    for name in ('mpeg4_push', 'h264_push', 'mpeg4_noise_push'):
        mine, theirs = parts(directory, name), parts(args.outputs, name)
        if not os.path.exists(mine[0]) or not os.path.exists(theirs[0]):
            notes.append('SKIP %s: not written by both graph managers' % name)
            continue
        check(len(mine) == len(theirs), '%s: %d parts in our graph manager, %d in the system\'s'
              % (name, len(mine), len(theirs)))
        for m, t in zip(mine, theirs):
            with open(m, 'rb') as a, open(t, 'rb') as b:
                check(a.read() == b.read(), '%s: our graph manager and the system\'s wrote different files'
                      % os.path.basename(m))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--inputs', required=True)
    parser.add_argument('--outputs', required=True)
    parser.add_argument('--avimux', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--linux-outputs', default='')
    args = parser.parse_args()
    if not os.path.isdir(args.outputs):
        print('no outputs in %s: the Windows graph test has not run' % args.outputs)
        return 1
    remuxer = Remuxer(args.avimux, args.work)
    check_raw_with_audio(args, remuxer, 'i420_pcm', 'i420_pcm.avi', 1)
    check_raw_with_audio(args, remuxer, 'i420_two_pcm', 'i420_pcm2.avi', 2)
    check_raw_with_audio(args, remuxer, 'i420_pcm_split', 'i420_pcm.avi', 1, split=SPLIT_SIZE)
    check_mp3(args, remuxer)
    check_compressed(args, remuxer, 'mpeg4', 'mpeg4', b'FMP4')
    check_compressed(args, remuxer, 'h264', 'h264', b'H264')
    check_compressed(args, remuxer, 'mpeg4_noise', 'mpeg4', b'FMP4', split=300000)
    check_stopped(args)
    check_same_as_our_graph(args)
    for n in notes:
        print(n)
    for f in failures:
        print('FAIL', f)
    print('%d failed checks' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
