#!/usr/bin/env python3
"""Writes a realistic timeline page: 25 clips, each with its whole media tree, channel, tags and
categories, some re-posting another clip. Deterministic; used by the decode and HTTP benchmarks."""
import json
import random
import sys

rng = random.Random(2016)
HOST = "http://media.plok.example"
WORDS = "cat dog funny loop dance music skate fail win epic retro glitch synth city rain".split()


def words(n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def stamp():
    return "2016-%02d-%02dT%02d:%02d:%02d+03:00" % (
        rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))


def urls(key, kind):
    return {"size": rng.randint(10000, 3000000), "url": "%s/%s/%s/%s.mp4?mobile" % (HOST, kind, key, rng.randint(1, 9))}


def channel(i):
    return {
        "id": 1000 + i, "permalink": "channel-%d" % i, "title": words(2).title(),
        "description": words(12), "followers_count": rng.randint(0, 90000),
        "following_count": rng.randint(0, 500), "likes_count": rng.randint(0, 100000),
        "background_image": "%s/bg/%d.jpg" % (HOST, i), "ploks_count": rng.randint(1, 900),
        "reploks_count": rng.randint(0, 90), "i_follow_him": False, "he_follows_me": rng.random() < 0.2,
        "simple_ploks_count": rng.randint(0, 99), "created_at": stamp(), "updated_at": stamp(),
    }


def clip(i, depth=0):
    key = "%08x" % rng.getrandbits(32)
    duration = rng.choice([0.9, 3.5, 5, 8, 11, 15, 9.84])
    c = {
        "flag": None, "abuses": "0", "reploks_by_users_channels": None, "replok": None, "like": None,
        "audio_file_url": "%s/audio/%s.mp3" % (HOST, key), "in_my_best2015": False, "id": 500000 + i,
        "type": "Plok", "permalink": key, "title": words(rng.randint(2, 6)), "visibility_type": "public",
        "original_visibility_type": "public", "channel_id": 1000 + i % 20, "created_at": stamp(),
        "updated_at": stamp(), "is_done": True, "views_count": rng.randint(0, 10**6), "cotd": rng.random() < 0.1,
        "cotd_at": None, "published": True, "published_at": stamp(), "reversed": False, "from_editor_v2": True,
        "is_editable": False, "original_sound": rng.random() < 0.5, "has_sound": rng.random() < 0.5,
        "replok_to": clip(i + 100, depth + 1) if depth == 0 and i % 5 == 0 else None,
        "reploks_count": rng.randint(0, 50), "remixes_count": rng.randint(0, 20), "likes_count": rng.randint(0, 9000),
        "raw_video_id": 7000000 + i, "uploaded_by_ios_app": False, "uploaded_by_android_app": True,
        "raw_video_thumbnail_url": "%s/thumb/%s.jpg" % (HOST, key), "raw_video_title": words(4),
        "video_block_banned": False, "duration": duration if i % 2 else str(duration), "promo_winner": False,
        "promo_hint": None, "audio_copyright_claim": None, "ads_disabled": False,
        "file_versions": {
            "web": {"template": "%s/web/%s/:version.:type" % (HOST, key), "types": ["mp4", "webm"], "version": ["360", "720"]},
            "web_chunks": {"template": "%s/chunks/%s/:version/:chunk.ts" % (HOST, key), "types": ["ts"],
                           "version": ["360"], "chunks": list(range(1, 9))},
            "html5": {"video": {"higher": urls(key, "v"), "high": urls(key, "v"), "med": urls(key, "v")},
                      "audio": {"higher": urls(key, "a"), "high": urls(key, "a"), "med": urls(key, "a")}},
            "iphone": {"url": "%s/iphone/%s.mp4" % (HOST, key)},
            "mobile": {"audio": ["%s/m/%s/a%d.mp3" % (HOST, key, n) for n in range(3)], "video": "%s/m/%s/v.mp4" % (HOST, key)},
            "share": {"default": "%s/share/%s.mp4" % (HOST, key)},
        },
        "tags": [{"id": 10 + n, "title": w, "value": w} for n, w in enumerate(rng.sample(WORDS, 3))],
        "categories": [{"id": 3, "title": "Funny", "visible": "true", "permalink": "funny"}],
        "image_versions": {"template": "%s/img/%s/:version.jpg" % (HOST, key), "versions": ["small", "big", "timeline"]},
        "channel": channel(i % 20),
        "audio_versions": {"template": "%s/aud/%s/:version.mp3" % (HOST, key), "versions": ["128"],
                           "chunks": {"template": "%s/aud/%s/:version/:chunk" % (HOST, key), "versions": ["128"], "chunks": [1, 2, 3]}},
        "flv_audio_versions": {"template": "%s/flv/%s/:version.flv" % (HOST, key), "version": ["64"],
                               "chunks": {"template": "%s/flv/%s/:version/:chunk" % (HOST, key), "version": ["64"], "chunks": [1, 2]}},
        "first_frame_versions": {"template": "%s/ff/%s/:version.jpg" % (HOST, key), "versions": ["small", "big"]},
        "dimensions": {"big": [480, 852], "med": [360, 640], "small": [180, 320]},
        "age_restricted": False, "age_restricted_by_admin": False, "not_safe_for_work": False,
        "allow_reuse": True, "banned": False,
        "external_download": False if i % 3 else {"type": "youtube", "url": "https://video.example/watch?v=%s" % key},
        "picture": "%s/pic/%s.jpg" % (HOST, key), "timeline_picture": "%s/tl/%s.jpg" % (HOST, key),
        "small_picture": "%s/sp/%s.jpg" % (HOST, key), "percent_done": 100,
    }
    return c


page = {"page": 1, "total_pages": 42, "per_page": 25, "ploks": [clip(i) for i in range(25)]}
out = open(sys.argv[1], "w") if len(sys.argv) > 1 else sys.stdout
json.dump(page, out, ensure_ascii=False, separators=(",", ":"))
