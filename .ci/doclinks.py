#!/usr/bin/env python3
"""Checks that every relative link in the Markdown files leads to a file and, with #, to a heading in it."""
import pathlib, re, sys, unicodedata

root = pathlib.Path(__file__).resolve().parent.parent


def anchors(path):
    text = re.sub(r'^```.*?^```', '', path.read_text(encoding='utf-8'), flags=re.M | re.S)
    seen, found = {}, set()
    for heading in re.findall(r'^#{1,6}\s+(.*?)\s*#*\s*$', text, flags=re.M):
        heading = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', heading).lower()
        slug = ''.join(c for c in heading if c in ' -_' or unicodedata.category(c)[0] in 'LMN').replace(' ', '-')
        found.add(slug if slug not in seen else f'{slug}-{seen[slug]}')
        seen[slug] = seen.get(slug, 0) + 1
    return found


bad = 0
for md in sorted(p for p in root.rglob('*.md') if not any(part.startswith(('.', 'build')) for part in p.relative_to(root).parts)):
    text = re.sub(r'^```.*?^```', '', md.read_text(encoding='utf-8'), flags=re.M | re.S)
    for target in re.findall(r'\]\(([^)\s]+)\)', re.sub(r'`[^`]*`', '', text)):
        if re.match(r'[a-z]+:', target):
            continue
        file, _, anchor = target.partition('#')
        dest = (md.parent / file).resolve() if file else md
        if not dest.exists() or (anchor and anchor not in anchors(dest)):
            print(f'{md.relative_to(root)}: broken link {target}')
            bad += 1
sys.exit(1 if bad else 0)
