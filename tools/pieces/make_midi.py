#!/usr/bin/env python3
"""Turns the piece notation in tools/pieces/notation/*.txt into format-1 Standard MIDI Files.

  make_midi.py build   [NOTATION_DIR] [OUT_DIR]   write OUT_DIR/<name>.mid for every <name>.txt
  make_midi.py check   [NOTATION_DIR] [OUT_DIR]   exit 1 unless every file matches byte for byte
  make_midi.py summary [NOTATION_DIR]             print each piece's length, notes and key check

The catalogue's gains are measured on the production synthesizer by the loudness benchmark
(bench/core/backing/loudness_bench.cpp), which renders the styles and the pieces as the engine
does and prints the gain that brings each piece to the styles' loudness.

The notation (one file per piece, '%' starts a comment):

  title: Minuet in G          header lines, before the first block
  tempo: 120                  quarter notes per minute at the start
  time: 3/4                   every bar must hold exactly this much (see '|?')
  key: G major                written as the key signature
  accidentals: F C#           pitch classes outside the key that the piece uses on purpose

  def NAME ... end            a named group of tokens, used as $NAME or $NAME*3
  voice NAME channel=0 program=0 [velocity=72] [volume=100] [pan=64] [shift=12]  ... end
                              one track; channel and General MIDI program counted from 0;
                              shift moves every note by that many semitones (octave doubling)

Tokens inside blocks:
  C4 F#3 Bb2 r                a pitch (C4 is middle C, MIDI 60) or a rest
  <C4 E4 G4>                  a chord
    /4 /8. /16t               optional duration: 1 2 4 8 16 32, dots, t for a triplet;
                              without one the voice's previous duration is used
    @80                       optional velocity of this note or chord
    ~                         tie into the next note of the same pitch
  !pp !p !mp !mf !f !ff !NN   the voice's velocity from here on
  T=NN                        tempo change (quarter notes per minute) at this point
  |                           bar line: the bar must be full
  |?                          bar line of a bar that may be short (an upbeat or the last bar)

Only the standard library is used, so the tool runs wherever Python 3 does. The output is
deterministic: the same notation always gives the same bytes.
"""

import math
import os
import re
import struct
import sys
from fractions import Fraction

DIVISION = 480  # ticks per quarter note
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_NOTATION = os.path.join(HERE, "notation")
DEFAULT_OUT = os.path.join(ROOT, "resources", "pieces")

DYNAMICS = {"pp": 36, "p": 48, "mp": 60, "mf": 72, "f": 88, "ff": 104}
STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
MAJOR = (0, 2, 4, 5, 7, 9, 11)
# Key names to (tonic pitch class, sharps or -flats of the signature, minor flag).
KEY_SIGNATURES = {
    "C major": (0, 0, 0), "G major": (7, 1, 0), "D major": (2, 2, 0), "A major": (9, 3, 0),
    "E major": (4, 4, 0), "F major": (5, -1, 0), "Bb major": (10, -2, 0),
    "Eb major": (3, -3, 0), "Ab major": (8, -4, 0), "Db major": (1, -5, 0),
    "A minor": (9, 0, 1), "E minor": (4, 1, 1), "D minor": (2, -1, 1), "B minor": (11, 2, 1),
    "G minor": (7, -2, 1), "C minor": (0, -3, 1), "C# minor": (1, 4, 1),
}


class NotationError(Exception):
    pass


def parse_pitch(text, where):
    m = re.fullmatch(r"([A-G])(#|b)?(-?\d)", text)
    if not m:
        raise NotationError(f"{where}: not a pitch: {text!r}")
    step, accidental, octave = m.groups()
    note = 12 * (int(octave) + 1) + STEPS[step] + {"#": 1, "b": -1, None: 0}[accidental]
    if not 0 <= note <= 127:
        raise NotationError(f"{where}: pitch outside 0..127: {text!r}")
    return note


def pitch_class(text):
    return (STEPS[text[0]] + (1 if "#" in text else -1 if "b" in text[1:] else 0)) % 12


def parse_duration(text, where):
    m = re.fullmatch(r"(1|2|4|8|16|32)(\.*)(t?)", text)
    if not m:
        raise NotationError(f"{where}: not a duration: {text!r}")
    base = Fraction(4, int(m.group(1)))  # in quarter notes
    value, part = base, base
    for _ in m.group(2):
        part /= 2
        value += part
    if m.group(3):
        value = value * 2 / 3
    return value


class Voice:
    def __init__(self, name, options, where):
        self.name = name
        try:
            self.channel = int(options.pop("channel"))
            self.program = int(options.pop("program"))
            self.velocity = int(options.pop("velocity", 72))
            self.volume = int(options["volume"]) if "volume" in options else None
            self.pan = int(options["pan"]) if "pan" in options else None
            self.shift = int(options.pop("shift", 0))
        except KeyError as missing:
            raise NotationError(f"{where}: voice {name} needs {missing}") from None
        options.pop("volume", None)
        options.pop("pan", None)
        if options:
            raise NotationError(f"{where}: unknown voice option {sorted(options)[0]}")
        if not 0 <= self.channel <= 15 or not 0 <= self.program <= 127:
            raise NotationError(f"{where}: channel or program out of range")
        self.tokens = []  # (token, where)


class Piece:
    def __init__(self, name):
        self.name = name
        self.header = {}
        self.defs = {}
        self.voices = []
        self.notes = []   # (start, end, channel, note, velocity, voice index), times in quarters
        self.tempos = []  # (time in quarters, quarter notes per minute)
        self.end = Fraction(0)

    @property
    def title(self):
        return self.header.get("title", self.name)

    def key(self):
        return KEY_SIGNATURES[self.header.get("key", "C major")]

    def seconds(self, time):
        """The time in seconds of a point given in quarter notes."""
        total, last_time, last_tempo = 0.0, Fraction(0), None
        for at, tempo in self.tempos:
            if at >= time:
                break
            if last_tempo is not None:
                total += float(at - last_time) * 60.0 / last_tempo
            last_time, last_tempo = at, tempo
        return total + float(time - last_time) * 60.0 / last_tempo

    def length_seconds(self):
        return self.seconds(self.end)


def tokenize(line):
    return re.findall(r"<[^>]*>\S*|\S+", line)


def read_notation(path):
    name = os.path.splitext(os.path.basename(path))[0]
    piece = Piece(name)
    block = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            where = f"{os.path.basename(path)}:{number}"
            line = raw.split("%", 1)[0].strip()
            if not line:
                continue
            if block is None:
                words = line.split()
                if words[0] == "def" and len(words) == 2:
                    block = piece.defs.setdefault(words[1], [])
                    continue
                if words[0] == "voice" and len(words) >= 2:
                    options = dict(w.split("=", 1) for w in words[2:])
                    voice = Voice(words[1], options, where)
                    piece.voices.append(voice)
                    block = voice.tokens
                    continue
                key, sep, value = line.partition(":")
                if not sep:
                    raise NotationError(f"{where}: expected 'name: value', def or voice")
                piece.header[key.strip()] = value.strip()
                continue
            if line == "end":
                block = None
                continue
            block.extend((token, where) for token in tokenize(line))
    if block is not None:
        raise NotationError(f"{path}: a block is not closed with 'end'")
    if not piece.voices:
        raise NotationError(f"{path}: no voice")
    if piece.header.get("key", "C major") not in KEY_SIGNATURES:
        raise NotationError(f"{path}: unknown key {piece.header['key']!r}")
    play(piece)
    return piece


def expand(piece, tokens, depth=0):
    if depth > 20:
        raise NotationError("groups nest too deeply (a group uses itself?)")
    for token, where in tokens:
        m = re.fullmatch(r"\$(\w+)(?:\*(\d+))?", token)
        if not m:
            yield token, where
            continue
        if m.group(1) not in piece.defs:
            raise NotationError(f"{where}: unknown group {m.group(1)}")
        for _ in range(int(m.group(2) or 1)):
            yield from expand(piece, piece.defs[m.group(1)], depth + 1)


def play(piece):
    """Turns every voice's tokens into timed notes and checks the bars."""
    num, den = (int(x) for x in piece.header.get("time", "4/4").split("/"))
    bar_length = Fraction(4 * num, den)
    piece.tempos = [(Fraction(0), float(piece.header.get("tempo", 100)))]
    ends = []
    for index, voice in enumerate(piece.voices):
        time = Fraction(0)
        bar_start = Fraction(0)
        bar = 1
        duration = Fraction(1)
        velocity = voice.velocity
        tied = {}  # note -> index in piece.notes of the note that a tie continues
        for token, where in expand(piece, voice.tokens):
            if token in ("|", "|?"):
                filled = time - bar_start
                if filled != bar_length and not (token == "|?" and filled < bar_length):
                    raise NotationError(
                        f"{where}: voice {voice.name}, bar {bar} holds {filled} quarters, "
                        f"not {bar_length}")
                bar_start, bar = time, bar + 1
                continue
            if token.startswith("!"):
                level = token[1:]
                velocity = DYNAMICS[level] if level in DYNAMICS else int(level)
                continue
            if token.startswith("T="):
                piece.tempos.append((time, float(token[2:])))
                continue
            m = re.fullmatch(r"(<[^>]*>|[A-G][#b]?-?\d|r)(?:/([\d.t]+))?(?:@(\d+))?(~?)", token)
            if not m:
                raise NotationError(f"{where}: cannot read {token!r}")
            what, dur, vel, tie = m.groups()
            if dur:
                duration = parse_duration(dur, where)
            start, time = time, time + duration
            if what == "r":
                continue
            pitches = what[1:-1].split() if what.startswith("<") else [what]
            v = int(vel) if vel else velocity
            if not 1 <= v <= 127:
                raise NotationError(f"{where}: velocity outside 1..127")
            still_tied = {}
            for p in pitches:
                note = parse_pitch(p, where) + voice.shift
                if not 0 <= note <= 127:
                    raise NotationError(f"{where}: {p} shifted by {voice.shift} leaves 0..127")
                if note in tied:
                    i = tied[note]
                    s, _, ch, n, vv, vi = piece.notes[i]
                    piece.notes[i] = (s, time, ch, n, vv, vi)
                else:
                    piece.notes.append((start, time, voice.channel, note, v, index))
                    i = len(piece.notes) - 1
                if tie:
                    still_tied[note] = i
            tied = still_tied
        if time != bar_start:
            raise NotationError(f"voice {voice.name}: the last bar has no bar line")
        ends.append(time)
    if len(set(ends)) != 1:
        raise NotationError(f"the voices end at different times: {ends}")
    piece.end = max(end for _, end, *_ in piece.notes)
    # Two sounding notes of one key on one channel would share a single note-off.
    last_end = {}
    for start, end, channel, note, _, vi in sorted(piece.notes):
        key = (channel, note)
        if key in last_end and start < last_end[key][0]:
            other = piece.voices[last_end[key][1]].name
            raise NotationError(
                f"voice {piece.voices[vi].name}: note {note} at quarter {float(start):g} "
                f"overlaps the same note of voice {other} on channel {channel}")
        last_end[key] = max(last_end.get(key, (end, vi)), (end, vi))
    piece.tempos.sort(key=lambda t: t[0])


# --- Standard MIDI File output ---------------------------------------------------------------

def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def ticks(time):
    t = time * DIVISION
    if t.denominator != 1:
        raise NotationError(f"time {time} does not fall on a tick")
    return int(t)


def track_chunk(events, end_tick):
    """events: (tick, order, bytes); order keeps set-up first and note-offs before note-ons."""
    data = bytearray()
    now = 0
    for tick, _, payload in sorted(events, key=lambda e: (e[0], e[1])):
        data += var_len(tick - now) + payload
        now = tick
    data += var_len(end_tick - now) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def meta(kind, payload):
    return bytes([0xFF, kind]) + var_len(len(payload)) + payload


def midi_bytes(piece):
    end_tick = ticks(piece.end)
    num, den = (int(x) for x in piece.header.get("time", "4/4").split("/"))
    _, sharps, minor = piece.key()
    conductor = [
        (0, 0, meta(0x03, piece.title.encode("utf-8"))),
        (0, 1, meta(0x58, bytes([num, int(math.log2(den)), 24, 8]))),
        (0, 2, meta(0x59, struct.pack(">bB", sharps, minor))),
    ]
    for order, (at, bpm) in enumerate(piece.tempos):
        usec = round(60_000_000 / bpm)
        conductor.append((ticks(at), 3 + order, meta(0x51, usec.to_bytes(3, "big"))))
    chunks = [track_chunk(conductor, end_tick)]
    for index, voice in enumerate(piece.voices):
        ch = voice.channel
        events = [(0, 0, meta(0x03, voice.name.encode("utf-8"))),
                  (0, 1, bytes([0xC0 | ch, voice.program]))]
        if voice.volume is not None:
            events.append((0, 2, bytes([0xB0 | ch, 7, voice.volume])))
        if voice.pan is not None:
            events.append((0, 3, bytes([0xB0 | ch, 10, voice.pan])))
        serial = 10
        for start, end, channel, note, velocity, vi in piece.notes:
            if vi != index:
                continue
            # At equal ticks a note-off (order 1xx) comes before a note-on (order 2xx).
            events.append((ticks(start), 2_000_000 + serial, bytes([0x90 | channel, note, velocity])))
            events.append((ticks(end), 1_000_000 + serial, bytes([0x80 | channel, note, 64])))
            serial += 1
        chunks.append(track_chunk(events, end_tick))
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), DIVISION)
    return header + b"".join(chunks)


# --- commands ---------------------------------------------------------------------------------

def notation_files(folder):
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".txt"))


def in_key_share(piece):
    tonic, _, minor = piece.key()
    major_tonic = (tonic + 3) % 12 if minor else tonic
    scale = {(major_tonic + d) % 12 for d in MAJOR}
    allowed = scale | {pitch_class(a) for a in piece.header.get("accidentals", "").split()}
    notes = [n[3] % 12 for n in piece.notes]
    return (sum(n in scale for n in notes) / len(notes),
            sum(n in allowed for n in notes) / len(notes))


def build(notation_dir, out_dir):
    for path in notation_files(notation_dir):
        piece = read_notation(path)
        with open(os.path.join(out_dir, piece.name + ".mid"), "wb") as f:
            f.write(midi_bytes(piece))


def check(notation_dir, out_dir):
    bad = 0
    for path in notation_files(notation_dir):
        piece = read_notation(path)
        target = os.path.join(out_dir, piece.name + ".mid")
        try:
            with open(target, "rb") as f:
                same = f.read() == midi_bytes(piece)
        except OSError:
            same = False
        if not same:
            print(f"{target} is not what {path} gives; run make_midi.py build")
            bad += 1
    return 1 if bad else 0


def summary(notation_dir):
    for path in notation_files(notation_dir):
        piece = read_notation(path)
        scale, allowed = in_key_share(piece)
        secs = piece.length_seconds()
        print(f"{piece.name:24} {int(secs // 60)}:{secs % 60:04.1f}  {len(piece.notes):5} notes"
              f"  in key {scale:.0%}, with accidentals {allowed:.0%}")


def main(argv):
    if len(argv) < 2 or argv[1] not in ("build", "check", "summary"):
        print(__doc__)
        return 2
    try:
        notation = argv[2] if len(argv) > 2 else DEFAULT_NOTATION
        out = argv[3] if len(argv) > 3 else DEFAULT_OUT
        if argv[1] == "build":
            build(notation, out)
            return 0
        if argv[1] == "check":
            return check(notation, out)
        summary(notation)
        return 0
    except NotationError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
