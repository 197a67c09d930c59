// An <img> that leaves the page keeps its decoded picture for as long as the element lives, and a
// dropped entry's element lives until the script engine next collects, which a page that mostly
// waits does rarely: a few hundred copied images held some 100 MiB of pictures no one could see.
// Each image that leaves the page gives up its source, and gets it back if it comes back.
const RELEASED_SOURCE = 'data-released-src';

function eachImage(node: Node, act: (image: HTMLImageElement) => void): void {
  if (!(node instanceof Element)) return;
  if (node instanceof HTMLImageElement) act(node);
  for (const image of node.getElementsByTagName('img')) act(image);
}

function release(image: HTMLImageElement): void {
  const source = image.getAttribute('src');
  if (source === null) return;
  image.setAttribute(RELEASED_SOURCE, source);
  image.removeAttribute('src');
}

function restore(image: HTMLImageElement): void {
  const source = image.getAttribute(RELEASED_SOURCE);
  if (source === null) return;
  image.removeAttribute(RELEASED_SOURCE);
  // A source set while it was out of the page stands.
  if (!image.hasAttribute('src')) image.setAttribute('src', source);
}

const watched = new WeakSet<Node>();

/**
 * From now on, images taken out of `root`'s subtree give up their pictures; one moved within the
 * page (taken out and put back in the same task) keeps its picture.
 */
export function releaseImagesLeaving(root: Node): void {
  if (watched.has(root)) return;
  watched.add(root);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.removedNodes) if (!node.isConnected) eachImage(node, release);
      for (const node of record.addedNodes) if (node.isConnected) eachImage(node, restore);
    }
  }).observe(root, { childList: true, subtree: true });
}
