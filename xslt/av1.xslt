<?xml version="1.0" encoding="UTF-8"?>
<!-- An AV1 log: lines beginning with a digit are samples (fields separated by blanks, the
     caller names the time and depth fields); the "Name= value" lines after a sample add to it,
     and an "Alert" line is an event at the time of the next sample. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
                exclude-result-prefixes="exsl str">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:param name="timeField" select="-1"/>
  <xsl:param name="depthField" select="-1"/>
  <xsl:param name="date" select="''"/>
  <xsl:param name="time" select="''"/>
  <xsl:param name="hw" select="''"/>

  <xsl:variable name="fs" select="' '"/>
  <!-- A mark that no text holds, put in front of every sample line so that one split gives
       the groups of a sample and its value lines. -->
  <xsl:variable name="mark" select="'&#xE000;'"/>
  <xsl:variable name="lineStarts">
    <s>&#10;0</s><s>&#10;1</s><s>&#10;2</s><s>&#10;3</s><s>&#10;4</s>
    <s>&#10;5</s><s>&#10;6</s><s>&#10;7</s><s>&#10;8</s><s>&#10;9</s>
    <r>&#xE000;0</r><r>&#xE000;1</r><r>&#xE000;2</r><r>&#xE000;3</r><r>&#xE000;4</r>
    <r>&#xE000;5</r><r>&#xE000;6</r><r>&#xE000;7</r><r>&#xE000;8</r><r>&#xE000;9</r>
  </xsl:variable>

  <xsl:template match="/">
    <xsl:variable name="text" select="translate(concat('&#10;', string(/*)), concat($mark, '&#13;'), '')"/>
    <xsl:variable name="marked" select="str:replace($text, exsl:node-set($lineStarts)/s, exsl:node-set($lineStarts)/r)"/>
    <xsl:variable name="samples">
      <xsl:for-each select="str:tokenize($marked, $mark)">
        <xsl:call-template name="group"/>
      </xsl:for-each>
    </xsl:variable>
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:if test="exsl:node-set($samples)/sample">
          <dive>
            <xsl:if test="string-length($date) = 8">
              <xsl:attribute name="date">
                <xsl:value-of select="concat(substring($date, 1, 4), '-', substring($date, 5, 2), '-', substring($date, 7, 2))"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string-length($time) &gt;= 5">
              <xsl:attribute name="time">
                <xsl:value-of select="concat(substring($time, 2, 2), ':', substring($time, 4, 2))"/>
              </xsl:attribute>
            </xsl:if>
            <divecomputer deviceid="ffffffff" model="{$hw}">
              <xsl:variable name="mode" select="substring-before(concat(normalize-space(substring-after($text, 'DiveMode= ')), ' '), ' ')"/>
              <xsl:if test="contains($text, 'DiveMode= ') and $mode != ''">
                <xsl:attribute name="dctype">
                  <xsl:value-of select="$mode"/>
                </xsl:attribute>
              </xsl:if>
              <xsl:copy-of select="exsl:node-set($samples)/*"/>
            </divecomputer>
          </dive>
        </xsl:if>
      </dives>
    </divelog>
  </xsl:template>

  <!-- The time of a sample line in seconds, or nothing. -->
  <xsl:template name="seconds">
    <xsl:param name="line"/>
    <xsl:if test="$timeField &gt;= 0 and contains('0123456789', substring($line, 1, 1))">
      <xsl:call-template name="csvSeconds">
        <xsl:with-param name="value">
          <xsl:call-template name="getFieldByIndex">
            <xsl:with-param name="index" select="$timeField"/>
            <xsl:with-param name="line" select="normalize-space($line)"/>
          </xsl:call-template>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- The number of the last "Name= value" line of that name, or nothing. -->
  <xsl:template name="value">
    <xsl:param name="lines"/>
    <xsl:param name="name"/>
    <xsl:variable name="line" select="$lines[normalize-space(substring-before(., '=')) = $name][last()]"/>
    <xsl:call-template name="csvNumber">
      <xsl:with-param name="value" select="substring-after($line, '=')"/>
    </xsl:call-template>
  </xsl:template>

  <!-- A sample line (the context node's first line) with the value lines after it; its alerts
       happen when the next group's sample begins. The text before the first sample is a group
       of alerts only. -->
  <xsl:template name="group">
    <xsl:variable name="lines" select="str:tokenize(string(.), '&#10;')"/>
    <xsl:variable name="first" select="normalize-space($lines[1])"/>
    <xsl:variable name="seconds">
      <xsl:call-template name="seconds">
        <xsl:with-param name="line" select="$first"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="values" select="$lines[position() &gt; 1 or $seconds = '']"/>
    <xsl:variable name="alerts" select="$values[normalize-space(substring-before(., '=')) = 'Alert']"/>
    <xsl:if test="$alerts">
      <xsl:variable name="next" select="following-sibling::*[1]"/>
      <xsl:variable name="alertSeconds">
        <xsl:call-template name="seconds">
          <xsl:with-param name="line" select="normalize-space(substring-before(concat($next, '&#10;'), '&#10;'))"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="$alertSeconds != '' and $alertSeconds &gt;= 0">
        <xsl:for-each select="$alerts">
          <event name="{normalize-space(substring-after(., '='))}">
            <xsl:attribute name="time">
              <xsl:call-template name="sec2time">
                <xsl:with-param name="timeSec" select="$alertSeconds"/>
              </xsl:call-template>
              <xsl:text> min</xsl:text>
            </xsl:attribute>
          </event>
        </xsl:for-each>
      </xsl:if>
    </xsl:if>
    <xsl:variable name="depth">
      <xsl:if test="$depthField &gt;= 0">
        <xsl:call-template name="csvNumber">
          <xsl:with-param name="value">
            <xsl:call-template name="getFieldByIndex">
              <xsl:with-param name="index" select="$depthField"/>
              <xsl:with-param name="line" select="$first"/>
            </xsl:call-template>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <!-- A line of a digit and some words is no sample without a depth. -->
    <xsl:if test="$seconds != '' and $seconds &gt;= 0 and $depth != ''">
      <xsl:variable name="temp">
        <xsl:call-template name="value">
          <xsl:with-param name="lines" select="$values"/>
          <xsl:with-param name="name" select="'Temp'"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="ndl">
        <xsl:call-template name="value">
          <xsl:with-param name="lines" select="$values"/>
          <xsl:with-param name="name" select="'NDL'"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="deco">
        <xsl:call-template name="value">
          <xsl:with-param name="lines" select="$values"/>
          <xsl:with-param name="name" select="'DecoSel'"/>
        </xsl:call-template>
      </xsl:variable>
      <sample>
        <xsl:attribute name="time">
          <xsl:call-template name="sec2time">
            <xsl:with-param name="timeSec" select="$seconds"/>
          </xsl:call-template>
          <xsl:text> min</xsl:text>
        </xsl:attribute>
        <xsl:attribute name="depth">
          <xsl:value-of select="concat($depth, ' m')"/>
        </xsl:attribute>
        <xsl:if test="$temp != ''">
          <xsl:attribute name="temp">
            <xsl:value-of select="concat($temp, ' C')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$ndl != '' and $ndl &gt;= 0">
          <xsl:attribute name="ndl">
            <xsl:value-of select="round($ndl)"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="$deco != ''">
          <xsl:attribute name="in_deco">
            <xsl:value-of select="number($deco &gt; 0)"/>
          </xsl:attribute>
        </xsl:if>
      </sample>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
