(() => {
  const hidden = [];
  if (document.body) {
    for (const el of document.body.querySelectorAll('*')) {
      const position = getComputedStyle(el).position;
      if (position === 'fixed' || position === 'sticky') {
        hidden.push([el, el.style.visibility]);
        el.style.visibility = 'hidden';
      }
    }
  }
  window.__doredizHidden = hidden;
  return hidden.length;
})()
