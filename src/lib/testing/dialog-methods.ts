// jsdom has no dialog methods: these open by attribute and report the close a task later, as browsers
// do. Returns what puts jsdom's own back.
export function installDialogMethods(): () => void {
  const proto = HTMLDialogElement.prototype;
  const own = { show: proto.show, showModal: proto.showModal, close: proto.close };
  proto.show = function show(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  proto.showModal = function showModal(this: HTMLDialogElement) {
    if (this.open) throw new DOMException('already open', 'InvalidStateError');
    this.setAttribute('open', '');
  };
  proto.close = function close(this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute('open');
    setTimeout(() => this.dispatchEvent(new Event('close')), 0);
  };
  return () => Object.assign(proto, own);
}
