document.body.classList.add('page-ready');
