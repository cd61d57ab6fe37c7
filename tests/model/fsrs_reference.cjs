// The reference scheduler's answers to the histories the test wrote: the memory after every
// answer, the recall at the probe, the next due instant, and which due card it would ask first.
// node fsrs_reference.cjs <folder holding node_modules> <histories.json> <answers.json>
'use strict';
const fs = require('fs');
const path = require('path');
const [, , folder, inputPath, outputPath] = process.argv;
const { fsrs, generatorParameters, createEmptyCard, Rating } = require(path.join(folder, 'node_modules', 'ts-fsrs'));

const scheduler = fsrs(generatorParameters({ enable_fuzz: false, enable_short_term: true }));
const input = JSON.parse(fs.readFileSync(inputPath, 'utf8'));
const probe = new Date(input.probe);
const dayMs = 24 * 60 * 60 * 1000;
const cards = input.histories.map(history => {
    let card = createEmptyCard(new Date(history[0].at));
    const states = [];
    for (const review of history) {
        card = scheduler.next(card, new Date(review.at), review.correct ? Rating.Good : Rating.Again).card;
        states.push([card.stability, card.difficulty]);
    }
    return {
        states,
        recall: scheduler.get_retrievability(card, probe, false),
        due: card.last_review.getTime() + scheduler.next_interval(card.stability, 0) * dayMs,
    };
});
let chosen = -1;
cards.forEach((card, index) => {
    if (card.due <= probe.getTime() && (chosen < 0 || card.recall < cards[chosen].recall))
        chosen = index;
});
fs.writeFileSync(outputPath, JSON.stringify({ cards, chosen }));
