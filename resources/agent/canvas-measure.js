// Measures the cues of the standalone canvas page from a world of its own, where no page
// script can replace or falsify it: called with the ids of the page's cues, it gives the
// measuring JSON text, {"cues": [...], "missing": [ids whose element is gone]}. A cue's scale
// is read from its element, where the runtime set it.
(function (ids) {
  'use strict';

  var scaleOf = function (root) {
    var s = parseFloat(root.style.getPropertyValue('scale'));
    return s > 0 ? s : 1;
  };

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

  var out = [];
  var missing = [];
  ids.forEach(function (id) {
    var root = document.getElementById('cue-' + id);
    if (!root) {
      missing.push(id);
      return;
    }
    var s = scaleOf(root);
    var r = root.getBoundingClientRect();
    var spill = spills(root, r);
    var runs = textRuns(root, s);
    out.push({
      id: id,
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
  var text = JSON.stringify({ cues: out, missing: missing });
  // Also left on the document for the preview.
  document.documentElement.setAttribute('data-measure', text);
  return text;
})
