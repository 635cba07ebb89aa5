# heard.py TRANSCRIPT YOU THEM: how many of each side's spoken content words the transcript's
# lines of that speaker hold (the newest text of each line); exit 0 when both hold 60 %.
import json, sys
stop = set("a an and the to on of for with we you can let us is are be now".split())
heard = {"you": [], "them": []}
lines = {}
for raw in open(sys.argv[1], encoding="utf-8"):
    record = json.loads(raw)
    if "speaker" in record:
        lines[record["id"]] = record
for record in lines.values():
    heard.setdefault(record["speaker"], []).extend(record["text"].lower().split())
ok = True
for speaker, spoken in (("you", sys.argv[2]), ("them", sys.argv[3])):
    words = [w for w in spoken.split() if w not in stop]
    got = set(heard.get(speaker, []))
    share = sum(w in got for w in words) / len(words)
    print(f"{speaker}: {share:.0%} of {len(words)} content words heard: {' '.join(heard.get(speaker, []))}")
    ok = ok and share >= 0.6
sys.exit(0 if ok else 1)
