// Added by the Zenbar Cloud plug-in to the Velkarn Explorer: a button on the
// "lookup" page that opens the plug-in's dashboard.
$(document).on('pagebeforeshow', '#lookup', function () {
  // The page is shown many times: never add the button twice.
  $('#open-dicomweb-client').remove();

  var button = $('<a>')
    .attr('data-role', 'button')
    .attr('href', '#')
    .attr('data-icon', 'forward')
    .attr('data-theme', 'a')
    .text('Configure Zenbar Cloud')
    .click(function (event) {
      event.preventDefault();
      window.location.href = '../plugins/zenbar-cloud/app/index.html';
    });

  var fieldset = $('<fieldset>')
    .attr('id', 'open-dicomweb-client')
    .addClass('ui-grid-b')
    .append($('<div>').addClass('ui-block-a'))
    .append($('<div>').addClass('ui-block-b').append(button));

  fieldset.insertAfter($('#lookup-result'));

  // The page was enhanced before the button existed: let jQuery Mobile turn
  // the link into a button now, from its data attributes.
  if ($.fn.enhanceWithin) {
    fieldset.enhanceWithin();
  } else {
    fieldset.trigger('create');
  }
});
