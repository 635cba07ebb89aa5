// Runtime of the standalone canvas page: mounts the cues of window.__CUES__ at their
// positions and scales, gives their scripts window.dorediz, stops rise-in animations and
// defines window.__measure, whose JSON the app reads after the page has settled.
(function () {
  'use strict';

  var cues = Array.isArray(window.__CUES__) ? window.__CUES__ : [];
  var dataOf = {};
  cues.forEach(function (cue) {
    if (cue && cue.data !== undefined) {
      dataOf[cue.id] = cue.data;
    }
  });
  var has = function (id) {
    return Object.prototype.hasOwnProperty.call(dataOf, id);
  };

  var errors = [];
  var messageOf = function (e) {
    if (e && e.message !== undefined) {
      return String(e.message);
    }
    return String(e);
  };
  window.addEventListener('error', function (event) {
    var text = event.message ? event.message : String(event.error);
    errors.push(String(text).slice(0, 160));
  });

  window.dorediz = {
    onData: function (root, fn) {
      if (!root || typeof fn !== 'function') {
        return;
      }
      root.__ccRender = fn;
      var id = root.getAttribute ? root.getAttribute('data-cue-id') : null;
      if (id !== null && has(id)) {
        try {
          fn(dataOf[id]);
        } catch (e) {
          errors.push(id + ' onData: ' + messageOf(e));
        }
      }
    },
    onCleanup: function (root, fn) {
      if (!root) {
        return;
      }
      if (!Array.isArray(root.__ccCleanup)) {
        root.__ccCleanup = [];
      }
      root.__ccCleanup.push(fn);
    },
    data: function (id) {
      return has(id) ? dataOf[id] : undefined;
    }
  };

  var scaleOf = function (cue) {
    var s = cue.scale;
    return typeof s === 'number' && s >= 0.25 && s <= 4 ? s : 1;
  };

  // Scripts set through innerHTML never run: each is replaced by a fresh element, and an
  // inline one is wrapped so that its names stay its own.
  var mount = function (el, html) {
    el.innerHTML = html;
    Array.prototype.slice.call(el.querySelectorAll('script')).forEach(function (old) {
      var fresh = document.createElement('script');
      Array.prototype.forEach.call(old.attributes, function (attribute) {
        fresh.setAttribute(attribute.name, attribute.value);
      });
      if (old.hasAttribute('src')) {
        fresh.text = old.text;
      } else {
        fresh.text = '(function () {\n' + old.text + '\n})();';
      }
      old.parentNode.replaceChild(fresh, old);
    });
  };

  cues.forEach(function (cue) {
    if (!cue || typeof cue.id !== 'string') {
      return;
    }
    var el = document.createElement('div');
    el.className = 'cue';
    el.id = 'cue-' + cue.id;
    el.setAttribute('data-cue-id', cue.id);
    el.style.position = 'fixed';
    el.style.left = cue.x + 'px';
    el.style.top = cue.y + 'px';
    var s = scaleOf(cue);
    if (s !== 1) {
      el.style.setProperty('scale', String(s), 'important');
      el.style.setProperty('transform-origin', '0 0', 'important');
    }
    document.body.appendChild(el);
    try {
      mount(el, typeof cue.html === 'string' ? cue.html : '');
    } catch (e) {
      errors.push(cue.id + ' mount: ' + messageOf(e));
    }
  });

  // Rise-in animations end at once so nothing measured is still moving. An infinite
  // animation cannot finish (finish() throws); it keeps running and is left out of spill.
  if (document.getAnimations) {
    document.getAnimations().forEach(function (animation) {
      try {
        animation.finish();
      } catch (e) {
        // a ticker or a glow: running on
      }
    });
  }

  var skipped = function (el) {
    var tag = el.tagName.toLowerCase();
    return tag === 'style' || tag === 'script';
  };
  var ownText = function (el) {
    var parts = [];
    for (var node = el.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === 3) {
        parts.push(node.nodeValue);
      }
    }
    return parts.join(' ').replace(/\s+/g, ' ').trim();
  };
  var hasBox = function (rect) {
    return rect.width !== 0 && rect.height !== 0;
  };
  var round2 = function (v) {
    return Math.round(v * 100) / 100;
  };
  var elementName = function (el) {
    var name = el.tagName.toLowerCase();
    var first = el.classList && el.classList.length > 0 ? el.classList[0] : '';
    return first ? name + '.' + first : name;
  };
  var firstCharacters = function (text, count) {
    return Array.from(text).slice(0, count).join('');
  };

  // The drawn size over the layout size: the screen matrix for SVG text; otherwise the
  // nearest box at least 100 layout pixels wide (a narrow box's whole-pixel width is inexact).
  var drawingFactor = function (el, root, s) {
    if (typeof SVGElement !== 'undefined' && el instanceof SVGElement &&
        typeof el.getScreenCTM === 'function') {
      var m = el.getScreenCTM();
      if (m) {
        return Math.sqrt(m.a * m.a + m.b * m.b);
      }
    }
    var box = el;
    while (box !== root && (box.offsetWidth || 0) < 100 && box.parentElement) {
      box = box.parentElement;
    }
    var layout = box.offsetWidth || 0;
    return layout > 0 ? box.getBoundingClientRect().width / layout : s;
  };

  var textRuns = function (root, s) {
    var runs = [];
    Array.prototype.forEach.call(root.querySelectorAll('*'), function (el) {
      if (skipped(el)) {
        return;
      }
      var text = ownText(el);
      if (!text) {
        return;
      }
      var style = getComputedStyle(el);
      if (!hasBox(el.getBoundingClientRect()) || style.visibility === 'hidden') {
        return;
      }
      var px = round2(parseFloat(style.fontSize) * drawingFactor(el, root, s) / s);
      if (!(px > 0)) {
        return;
      }
      var weight = parseInt(style.fontWeight, 10);
      runs.push({
        px: px,
        weight: isNaN(weight) ? 400 : weight,
        text: firstCharacters(text, 60),
        element: elementName(el)
      });
    });
    return runs;
  };

  var typeFloor = function (runs) {
    if (runs.length === 0) {
      return 0;
    }
    var floor = 0;
    runs.forEach(function (run) {
      floor = Math.max(floor, (run.weight >= 700 ? 24 : 28) / run.px);
    });
    return Math.ceil(floor * 100 - 0.000001) / 100;
  };

  var cornerRadius = function (root) {
    for (var child = root.firstElementChild; child; child = child.nextElementSibling) {
      if (!skipped(child)) {
        var radius = parseFloat(getComputedStyle(child).borderTopLeftRadius);
        return isNaN(radius) ? 0 : Math.round(radius);
      }
    }
    return 0;
  };

  var running = function (el) {
    return typeof el.getAnimations === 'function' &&
      el.getAnimations().some(function (a) { return a.playState === 'running'; });
  };
  // Content that moves or is clipped anyway is no spill.
  var exempt = function (el, root) {
    if (running(el)) {
      return true;
    }
    for (var up = el.parentElement; up && up !== root; up = up.parentElement) {
      if (running(up)) {
        return true;
      }
      var style = getComputedStyle(up);
      if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
        return true;
      }
    }
    return false;
  };

  var spills = function (root, r) {
    var below = 0;
    var beside = 0;
    Array.prototype.forEach.call(root.querySelectorAll('*'), function (el) {
      if (skipped(el)) {
        return;
      }
      var tag = el.tagName.toLowerCase();
      if (!ownText(el) && tag !== 'img' && tag !== 'svg' && tag !== 'canvas') {
        return;
      }
      var rect = el.getBoundingClientRect();
      if (!hasBox(rect) || exempt(el, root)) {
        return;
      }
      var b = Math.round(rect.bottom - r.bottom);
      var w = Math.round(rect.right - r.right);
      if (b > 8 && b > below) {
        below = b;
      }
      if (w > 8 && w > beside) {
        beside = w;
      }
    });
    return { below: below, beside: beside };
  };

  window.__measure = function () {
    var out = [];
    cues.forEach(function (cue) {
      if (!cue || typeof cue.id !== 'string') {
        return;
      }
      var root = document.getElementById('cue-' + cue.id);
      if (!root) {
        return;
      }
      var s = scaleOf(cue);
      var r = root.getBoundingClientRect();
      var spill = spills(root, r);
      var runs = textRuns(root, s);
      out.push({
        id: cue.id,
        x: Math.round(r.left),
        y: Math.round(r.top),
        w: Math.round(r.width),
        h: Math.round(r.height),
        sb: spill.below,
        sr: spill.beside,
        fs: typeFloor(runs),
        rad: cornerRadius(root),
        tx: runs.map(function (run) { return [round2(run.px), run.text, run.element]; })
      });
    });
    var text = JSON.stringify({ cues: out, errors: errors.slice() });
    document.documentElement.setAttribute('data-measure', text);
    return text;
  };
})();
