// A notice about the page itself (it was loaded anew after its process ended),
// shown over the views until the user closes it: the status line is taken over by
// every flow at once, so it cannot hold such a message.
export function showPageNotice(text) {
  let box = document.getElementById('page-notice');
  if (!box) {
    box = document.createElement('div');
    box.id = 'page-notice';
    box.className = 'page-notice';
    box.setAttribute('role', 'status');
    box.innerHTML = '<span class="page-notice-text"></span>'
      + '<button type="button" class="page-notice-close" title="Close" aria-label="Close">\u00d7</button>';
    box.querySelector('button').addEventListener('click', () => box.remove());
    document.body.append(box);
  }
  box.querySelector('.page-notice-text').textContent = String(text ?? '');
}
