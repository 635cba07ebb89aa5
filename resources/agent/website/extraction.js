(async () => {
  const MAX_WALK = 5000;
  const MAX_SHEETS = 8;
  const SHEET_WAIT = 3000;
  const collapse = (t) => (t == null ? '' : String(t)).replace(/\s+/g, ' ').trim();
  const cut = (t, n) => (t.length > n ? t.slice(0, n) : t);
  const guard = (fn, fallback) => { try { return fn(); } catch (e) { return fallback; } };
  const transparent = (c) => {
    if (!c || c === 'transparent') return true;
    const m = /^rgba\(\s*\d+\s*,\s*\d+\s*,\s*\d+\s*,\s*([0-9.]+)\s*\)$/.exec(c);
    return !!m && Number(m[1]) === 0;
  };
  const firstFamily = (list) => (String(list || '').split(',')[0] || '').replace(/["']/g, '').trim();
  const tidy = (t) => String(t).replace(/(\d+\.\d{3,})px/g, (all, n) => Number(Number(n).toFixed(2)) + 'px');
  const ink = (cs) => {
    const fill = cs.webkitTextFillColor;
    if (fill && fill !== cs.color) return transparent(fill) ? 'gradient text' : fill;
    return cs.color;
  };
  const tally = () => new Map();
  const add = (map, key, weight) => map.set(key, (map.get(key) || 0) + weight);
  const top = (map, n) => [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, n)
    .map(([value, weight]) => ({ value, weight }));

  const doc = document;
  const root = doc.documentElement;
  const body = doc.body;
  const meta = (name) => {
    const el = doc.querySelector('meta[name="' + name + '"], meta[property="' + name + '"]');
    return el ? collapse(el.getAttribute('content')) : '';
  };
  const facts = {};
  facts.title = cut(collapse(doc.title), 200);
  facts.description = cut(meta('description') || meta('og:description'), 300);
  facts.lang = (root && root.getAttribute('lang')) || '';
  facts.themeColor = meta('theme-color');
  facts.colorScheme = guard(() => getComputedStyle(root).colorScheme || '', '');
  const innerW = window.innerWidth;
  const innerH = window.innerHeight;
  const pageHeight = Math.max(root ? root.scrollHeight : 0, body ? body.scrollHeight : 0, innerH);
  facts.viewport = { width: innerW, height: innerH, pageHeight };
  facts.pageBackground = guard(() => {
    const b = body ? getComputedStyle(body).backgroundColor : '';
    if (body && !transparent(b)) return b;
    const r = getComputedStyle(root).backgroundColor;
    if (!transparent(r)) return r;
    return 'rgb(255, 255, 255)';
  }, '');

  const fontHosts = /fonts\.googleapis\.com|fonts\.gstatic\.com|fonts\.bunny\.net|use\.typekit\.net|p\.typekit\.net|fast\.fonts\.net|cloud\.typography\.com|use\.fontawesome\.com|kit\.fontawesome\.com/i;
  facts.fontLinks = guard(() => {
    const out = [];
    for (const link of doc.querySelectorAll('link[href]')) {
      if (out.length >= 12) break;
      const href = link.href || link.getAttribute('href') || '';
      if (link.getAttribute('as') === 'font' || /\.(woff2?|ttf|otf)(\?|$)/i.test(href) || fontHosts.test(href)) {
        out.push(href);
      }
    }
    return out;
  }, []);

  // Style sheets: readable rules, and the text of cross-origin ones fetched within a limit.
  const sheets = guard(() => [...doc.styleSheets], []);
  const readable = [];
  const foreign = [];
  for (const sheet of sheets) {
    const rules = guard(() => sheet.cssRules, null);
    if (rules) readable.push(rules);
    else if (sheet.href && foreign.length < MAX_SHEETS) foreign.push(sheet.href);
  }
  const fetchText = (href) => Promise.race([
    fetch(href, { mode: 'cors', credentials: 'omit' })
      .then((r) => (r.ok ? r.text() : ''))
      .catch(() => ''),
    new Promise((r) => setTimeout(() => r(''), SHEET_WAIT)),
  ]);
  const foreignTexts = await Promise.all(foreign.map((href) => guard(() => fetchText(href), Promise.resolve(''))));

  const eachRule = (rules, fn, depth) => {
    if (!rules || depth > 20) return;
    for (const rule of guard(() => [...rules], [])) {
      fn(rule);
      const nested = guard(() => rule.cssRules, null);
      if (nested) eachRule(nested, fn, depth + 1);
    }
  };

  const faces = new Map();
  const face = (family, weight, src) => {
    family = String(family || '').replace(/["']/g, '').trim();
    if (!family) return;
    if (!faces.has(family)) faces.set(family, { weights: new Set(), src: '' });
    const entry = faces.get(family);
    if (weight) entry.weights.add(String(weight).trim());
    if (!entry.src && src) entry.src = src;
  };
  const firstUrl = (src) => {
    const m = /url\(\s*(['"]?)([^'")]*)\1\s*\)/.exec(String(src || ''));
    return m ? cut(m[2], 120) : '';
  };

  const uses = new Map();
  const declared = new Map();
  const rootSelector = /^(?::root|html|body)(?:[.:#\[][^\s>+~,]*)?$/;
  const isRootRule = (selectorText) => String(selectorText || '').split(',')
    .some((s) => rootSelector.test(s.trim()));
  const countRefs = (value) => {
    const re = /var\(\s*(--[A-Za-z0-9_-]+)/g;
    let m;
    while ((m = re.exec(value))) add(uses, m[1], 1);
  };
  const declare = (name, value, weight) => {
    add(uses, name, weight);
    if (!declared.has(name)) declared.set(name, cut(String(value).trim(), 160));
  };

  for (const rules of readable) {
    eachRule(rules, (rule) => {
      if (rule.type === 5 /* font-face */) {
        face(rule.style.getPropertyValue('font-family'), rule.style.getPropertyValue('font-weight'),
          firstUrl(rule.style.getPropertyValue('src')));
        return;
      }
      if (!rule.style || rule.selectorText === undefined) return;
      const atRoot = isRootRule(rule.selectorText);
      const style = rule.style;
      for (let i = 0; i < style.length; i++) {
        const prop = style[i];
        const value = style.getPropertyValue(prop);
        if (prop.startsWith('--')) {
          if (atRoot) declare(prop, value, 2);
          else add(uses, prop, 1);
        }
        countRefs(value);
      }
    }, 0);
  }
  for (const text of foreignTexts) {
    if (!text) continue;
    const faceRe = /@font-face\s*\{([^}]*)\}/gi;
    let m;
    while ((m = faceRe.exec(text))) {
      const block = m[1];
      const get = (name) => {
        const d = new RegExp('(?:^|;)\\s*' + name + '\\s*:\\s*([^;]*)', 'i').exec(block);
        return d ? d[1].trim() : '';
      };
      face(get('font-family'), get('font-weight'), firstUrl(get('src')));
    }
    countRefs(text);
    const blockRe = /([^{}]+)\{([^{}]*)\}/g;
    while ((m = blockRe.exec(text))) {
      if (!isRootRule(m[1].trim())) continue;
      const declRe = /(--[A-Za-z0-9_-]+)\s*:\s*([^;]*)/g;
      let d;
      while ((d = declRe.exec(m[2]))) declare(d[1], d[2], 2);
    }
  }
  guard(() => {
    for (const f of doc.fonts) face(f.family, f.weight, '');
  }, null);
  for (const el of [root, body]) {
    if (!el || !el.style) continue;
    for (let i = 0; i < el.style.length; i++) {
      const prop = el.style[i];
      if (prop.startsWith('--')) declare(prop, el.style.getPropertyValue(prop), 3);
    }
  }
  facts.fontFaces = [...faces.entries()].slice(0, 24).map(([family, f]) => ({
    family, weights: [...f.weights].sort(), src: f.src,
  }));

  const bodyStyle = body ? guard(() => getComputedStyle(body), null) : null;
  facts.tokens = [...uses.entries()]
    .filter(([name]) => !name.startsWith('--tw-'))
    .sort((a, b) => b[1] - a[1])
    .slice(0, 240)
    .map(([name, count]) => ({
      name,
      uses: count,
      value: declared.get(name) || '',
      computed: guard(() => cut(bodyStyle.getPropertyValue(name).trim(), 160), ''),
    }))
    .filter((t) => t.value || t.computed)
    .slice(0, 100);

  // The page walk.
  const skipped = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE']);
  const svgInner = new Set(['svg', 'path', 'g', 'use', 'defs', 'circle', 'rect', 'line', 'polygon',
    'polyline', 'ellipse', 'clippath', 'mask', 'symbol', 'lineargradient', 'stop']);
  const textTally = tally();
  const backTally = tally();
  const gradientTally = tally();
  const borderTally = tally();
  const radiusTally = tally();
  const shadowTally = tally();
  const families = new Map();
  const roleOf = (tag) => (/^H[1-6]$/.test(tag) ? tag.toLowerCase() : tag === 'A' || tag === 'BUTTON' ? tag.toLowerCase() : 'body');
  if (body) {
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_ELEMENT);
    let visited = 0;
    for (let el = walker.nextNode(); el && visited < MAX_WALK; el = walker.nextNode()) {
      visited++;
      if (skipped.has(el.tagName) || (el.namespaceURI === 'http://www.w3.org/2000/svg' && svgInner.has(el.tagName.toLowerCase()))) continue;
      const cs = getComputedStyle(el);
      if (cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') continue;
      const box = el.getBoundingClientRect();
      const area = box.width * box.height;
      if (!(area > 0)) continue;
      let own = 0;
      for (const node of el.childNodes) {
        if (node.nodeType === 3) own += collapse(node.nodeValue).length;
      }
      if (own > 0) {
        add(textTally, ink(cs), own);
        const family = firstFamily(cs.fontFamily);
        if (!families.has(family)) families.set(family, { chars: 0, weights: new Set(), sizes: new Set(), roles: [] });
        const f = families.get(family);
        f.chars += own;
        f.weights.add(String(cs.fontWeight));
        f.sizes.add(Math.round(parseFloat(cs.fontSize) || 0));
        const role = roleOf(el.tagName);
        if (!f.roles.includes(role)) f.roles.push(role);
      }
      const painted = !transparent(cs.backgroundColor);
      if (painted) add(backTally, cs.backgroundColor, area);
      if (cs.backgroundImage && cs.backgroundImage.includes('gradient(')) add(gradientTally, cut(cs.backgroundImage, 160), area);
      const bordered = parseFloat(cs.borderTopWidth) > 0 && cs.borderTopStyle !== 'none' && !transparent(cs.borderTopColor);
      if (bordered) add(borderTally, cs.borderTopColor, 1);
      if ((painted || bordered) && cs.borderTopLeftRadius !== '0px') add(radiusTally, tidy(cs.borderTopLeftRadius), 1);
      if (cs.boxShadow && cs.boxShadow !== 'none') add(shadowTally, tidy(cut(cs.boxShadow, 160)), 1);
    }
  }
  const pageArea = Math.max(1, innerW * pageHeight);
  const shares = (map) => {
    const out = new Map();
    for (const [k, v] of map) out.set(k, Math.round(v / pageArea * 1000) / 10);
    return out;
  };
  facts.colors = {
    text: top(textTally, 10),
    background: top(shares(backTally), 10),
    border: top(borderTally, 6),
  };
  facts.fontUsage = [...families.entries()].sort((a, b) => b[1].chars - a[1].chars).slice(0, 8)
    .map(([family, f]) => ({
      family, chars: f.chars, weights: [...f.weights].sort(),
      sizes: [...f.sizes].sort((a, b) => a - b), roles: f.roles,
    }));
  facts.radii = top(radiusTally, 6);
  facts.shadows = top(shadowTally, 4);
  facts.gradients = top(shares(gradientTally), 3);

  // Representative elements.
  const styleRecord = (el) => {
    const cs = getComputedStyle(el);
    const r = {
      font: firstFamily(cs.fontFamily), size: tidy(cs.fontSize), weight: String(cs.fontWeight),
      lineHeight: tidy(cs.lineHeight), letterSpacing: tidy(cs.letterSpacing),
      transform: cs.textTransform, color: ink(cs), radius: tidy(cs.borderTopLeftRadius),
      padding: tidy(cs.padding),
    };
    if (!transparent(cs.backgroundColor)) r.background = cs.backgroundColor;
    if (cs.backgroundImage && cs.backgroundImage.includes('gradient(')) r.backgroundImage = cut(cs.backgroundImage, 120);
    if (parseFloat(cs.borderTopWidth) > 0 && cs.borderTopStyle !== 'none') {
      r.border = cs.borderTopWidth + ' ' + cs.borderTopStyle + ' ' + cs.borderTopColor;
    }
    if (cs.boxShadow && cs.boxShadow !== 'none') r.shadow = tidy(cut(cs.boxShadow, 120));
    return r;
  };
  const picks = [
    ['body', 'body', 1], ['h1', 'h1', 2], ['h2', 'h2', 2], ['h3', 'h3', 1], ['p', 'p', 2],
    ['a', 'a:not([role="button"])', 2],
    ['button', 'button, a[role="button"], input[type="submit"], [class*="btn"], [class*="button"], [class*="Button"]', 4],
    ['nav', 'nav, header', 1], ['footer', 'footer', 1],
    ['input', 'input:not([type="submit"]):not([type="hidden"]):not([type="checkbox"]):not([type="radio"]), textarea', 1],
    ['card', '[class*="card"], [class*="Card"], [class*="tile"], [class*="Tile"], [class*="pricing"], [class*="plan"]', 3],
    ['code', 'code, pre', 1],
  ];
  facts.elements = [];
  for (const [label, selector, limit] of picks) {
    guard(() => {
      const seen = new Set();
      let taken = 0;
      for (const el of doc.querySelectorAll(selector)) {
        if (taken >= limit) break;
        const cs = getComputedStyle(el);
        const box = el.getBoundingClientRect();
        if (cs.display === 'none' || cs.visibility === 'hidden' || box.width === 0 || box.height === 0) continue;
        const record = styleRecord(el);
        const key = JSON.stringify(record);
        if (seen.has(key)) continue;
        seen.add(key);
        facts.elements.push(Object.assign({ selector: label, text: cut(collapse(el.innerText), 60) }, record));
        taken++;
      }
    }, null);
  }

  facts.headings = guard(() => [...doc.querySelectorAll('h1, h2, h3')]
    .map((h) => ({ tag: h.tagName.toLowerCase(), text: cut(collapse(h.innerText), 120) }))
    .filter((h) => h.text)
    .slice(0, 40), []);

  facts.text = guard(() => {
    const main = doc.querySelector('main') || body;
    if (!main) return '';
    const t = String(main.innerText || '')
      .replace(/[ \t]+/g, ' ')
      .replace(/\n[ \t]*(?:\n[ \t]*){2,}/g, '\n\n')
      .trim();
    return cut(t, 6000);
  }, '');

  return JSON.stringify(facts);
})()
